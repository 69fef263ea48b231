// What the 2D and 3D field-amplitude programs share: the command-line forms, and the central
// difference at a cell with its electrode and edge rules.
#pragma once

#include <cstdint>

#include "imagelib/error.h"

// The form of a run, told apart by the operand count; any other count prints the usage line:
//   mask data                  summary: the maximum and the mean square amplitude
//   mask data BPS GRM          the amplitude stored scaled to its maximum
//   mask data largest BPS GRM  the amplitude stored scaled to largest
struct AmplitudeForm {
  int operands;     // in the image forms, argv[operands] is GRM and argv[operands - 1] BPS
  bool imageMode;   // an image is stored
  bool fixedScale;  // largest is argv[3]
};

inline AmplitudeForm ChooseForm(int argc, const char *usage) {
  const int operands = argc - 1;
  if (operands != 2 && operands != 4 && operands != 5) Error(usage);
  return AmplitudeForm{operands, operands != 2, operands == 5};
}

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
