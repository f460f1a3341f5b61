// The bytes a host should receive when it reads pieces of a dictation.
#include <stdexcept>

#include "dss_fixture.h"

namespace fixture {

Bytes expected_host_data(const std::vector<Frame>& frames, const std::vector<FrameRange>& ranges) {
  Bytes out;
  for (const FrameRange& r : ranges) {
    // Both ends of a range are included: with 10 frames, 9 is the highest valid last and 10
    // throws. A range with first > last also throws, so none can be empty.
    if (r.first > r.last || r.last >= frames.size()) throw std::out_of_range("no such frames");
    for (uint32_t n = r.first; n <= r.last; ++n) {
      const Bytes slot = host_slot(frames[n]);
      out.insert(out.end(), slot.begin(), slot.end());
    }
  }
  return out;
}

Bytes expected_host_data(const std::vector<Frame>& frames, const std::vector<FrameInfo>& layout,
                         const std::vector<DirEntry>& pieces) {
  std::vector<FrameRange> ranges;
  for (const DirEntry& e : pieces) {
    // Entries after the end record are not looked at, while a deleted entry is skipped and the
    // scan goes on. The pieces kept stay in list order.
    if (e.Status == 0) break;  // the end record
    if ((e.Status & DIR_ENTRY_DELETED) != 0) continue;
    ranges.push_back(
        {frame_number(layout, e.StartBlock, e.StartFrameBlock), frame_number(layout, e.EndBlock, e.EndFrameBlock)});
  }
  return expected_host_data(frames, ranges);
}

}  // namespace fixture
