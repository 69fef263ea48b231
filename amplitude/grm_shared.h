// What the 2D and 3D field-amplitude programs share: the central difference at a cell with its
// electrode and edge rules.
#pragma once

#include <cstdint>

// Difference P - Q along one axis at a conducting cell holding u, at index i of 0..last.
// neighbour(step) gives the sample of the cell `step` away when it conducts, else u, so a
// non-conducting neighbour or the edge of the image adds nothing; it is asked only inside.
// Along the electrode axis the outer sides see the ghost values -u (low electrode) and o - u
// (high electrode, the sample reflected about full scale), whatever the mask holds.
template <typename Neighbour>
inline std::int32_t CentralDifference(bool electrodeAxis, int u, int i, int last, int o,
                                      Neighbour neighbour) {
  const int P = electrodeAxis && i == 0 ? -u : i > 0 ? neighbour(-1) : u;
  const int Q = electrodeAxis && i == last ? o - u : i < last ? neighbour(+1) : u;
  return P - Q;
}
