// Runs the field-amplitude builds on boxes described along the electrode axis, so that one case
// serves every build: e runs along the electrode axis, p and q along the two others (q is 1 in 2D).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"

struct Build {
  std::string name;  // build name, e.g. "grm_3d_y"
  int dims;          // 2 or 3
  char axis;         // electrode axis: 'x', 'y' or 'z'
};

// The builds that CMake compiles, of one dimension or (0) of both; each name says its dimension
// and axis ("grm_3d_y").
inline std::vector<Build> Builds(int dims = 0) {
  std::vector<Build> builds;
  for (const std::string &name : ListItems(AMPLITUDE_BUILDS)) {
    const Build b{name, name[4] - '0', name.back()};
    if (dims == 0 || b.dims == dims) builds.push_back(b);
  }
  return builds;
}

inline void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

inline std::string BuildName(const ::testing::TestParamInfo<Build> &info) {
  return info.param.name;
}

inline std::string UsageLine(const Build &b) { return UsageLine(b.name) + "\n"; }

// Mask and potential samples of a box, indexed (e, p, q).
struct Box {
  int ne, np, nq;
  int maskBps = 1;
  int dataBps = 8;
  std::vector<std::uint16_t> mask, data;

  Box(int ne_, int np_, int nq_, int dataBps_ = 8, std::uint16_t maskValue = 1,
      std::uint16_t dataValue = 0)
      : ne(ne_),
        np(np_),
        nq(nq_),
        dataBps(dataBps_),
        mask(Cells(), maskValue),
        data(Cells(), dataValue) {}
  size_t Cells() const { return static_cast<size_t>(ne) * np * nq; }
  size_t Index(int e, int p, int q) const { return (static_cast<size_t>(q) * np + p) * ne + e; }
  std::uint16_t &Mask(int e, int p, int q) { return mask[Index(e, p, q)]; }
  std::uint16_t &Data(int e, int p, int q) { return data[Index(e, p, q)]; }
};

// Column, row and slice of cell (e, p, q) in a build.
inline void Place(const Build &b, int e, int p, int q, int *x, int *y, int *z) {
  switch (b.axis) {
    case 'x': *x = e, *y = p, *z = q; break;
    case 'y': *x = p, *y = e, *z = q; break;
    default: *x = p, *y = q, *z = e; break;
  }
}

inline void Extent(const Build &b, const Box &box, int *width, int *height, int *slices) {
  Place(b, box.ne, box.np, box.nq, width, height, slices);
}

// Slice names whose byte-wise order is slice order.
inline std::string SliceName(int z) {
  char name[32];
  std::snprintf(name, sizeof name, "s%03d.tif", z);
  return name;
}

// Samples of `values` (indexed like the box) laid out as the images of a build: one per slice.
inline std::vector<Image> ToImages(const Build &b, const Box &box,
                                   const std::vector<std::uint16_t> &values, int bps) {
  int width, height, slices;
  Extent(b, box, &width, &height, &slices);
  std::vector<Image> images(slices);
  for (Image &image : images) {
    image.width = width, image.height = height, image.bps = bps;
    image.samples.assign(static_cast<size_t>(width) * height, 0);
  }
  for (int q = 0; q < box.nq; q++)
    for (int p = 0; p < box.np; p++)
      for (int e = 0; e < box.ne; e++) {
        int x, y, z;
        Place(b, e, p, q, &x, &y, &z);
        images[z].samples[static_cast<size_t>(y) * width + x] = values[box.Index(e, p, q)];
      }
  return images;
}

// Writes a box as the mask and potential operands of a build and runs it; reads back what it
// stored.
class AmplitudeRun {
 public:
  explicit AmplitudeRun(const Build &b) : build_(b) {
    const bool stack = b.dims == 3;
    mask_ = tmp_ / (stack ? "mask" : "mask.tif");
    data_ = tmp_ / (stack ? "data" : "data.tif");
    out_ = tmp_ / (stack ? "out" : "out.tif");
    if (stack) MakeDir(out_);
  }

  const std::string &mask() const { return mask_; }
  const std::string &data() const { return data_; }
  const std::string &out() const { return out_; }
  const TempDir &tmp() const { return tmp_; }

  void Write(const Box &box) {
    WriteOperand(mask_, ToImages(build_, box, box.mask, box.maskBps));
    WriteOperand(data_, ToImages(build_, box, box.data, box.dataBps));
  }

  // Writes images as a stack (3D) or one file (2D, a single image).
  void WriteOperand(const std::string &path, const std::vector<Image> &images) {
    if (build_.dims == 2) {
      WriteImage(path, images.at(0));
      return;
    }
    MakeDir(path);
    for (size_t z = 0; z < images.size(); z++)
      WriteImage(path + "/" + SliceName(static_cast<int>(z)), images[z]);
  }

  // No numbers: summary mode; {BPS}: self-scaled image mode; {largest, BPS}: fixed-scale image
  // mode.
  RunResult Run(std::vector<std::string> numbers) const {
    std::vector<std::string> operands = {mask_, data_};
    operands.insert(operands.end(), numbers.begin(), numbers.end());
    if (!numbers.empty()) operands.push_back(out_);
    return RunProgram(build_.name, operands);
  }

  // The stored amplitude as a box of samples; every stored image must have `bps` bits.
  std::vector<std::uint16_t> Stored(const Box &box, int bps) const {
    int width, height, slices;
    Extent(build_, box, &width, &height, &slices);
    std::vector<Image> images;
    if (build_.dims == 2) {
      images.push_back(ReadImage(out_));
    } else {
      std::vector<std::string> names = ListDir(out_);
      EXPECT_EQ(names.size(), static_cast<size_t>(slices));
      for (int z = 0; z < slices && z < static_cast<int>(names.size()); z++) {
        EXPECT_EQ(names[z], SliceName(z));
        images.push_back(ReadImage(out_ + "/" + names[z]));
      }
    }
    std::vector<std::uint16_t> values(box.Cells(), 0);
    for (const Image &image : images) {
      EXPECT_EQ(image.width, width);
      EXPECT_EQ(image.height, height);
      EXPECT_EQ(image.bps, bps);
      if (image.width != width || image.height != height) return {};
    }
    if (images.size() != static_cast<size_t>(slices)) return {};
    for (int q = 0; q < box.nq; q++)
      for (int p = 0; p < box.np; p++)
        for (int e = 0; e < box.ne; e++) {
          int x, y, z;
          Place(build_, e, p, q, &x, &y, &z);
          values[box.Index(e, p, q)] = images[z].at(x, y);
        }
    return values;
  }

 private:
  Build build_;
  TempDir tmp_;
  std::string mask_, data_, out_;
};
