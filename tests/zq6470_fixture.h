// The 6470 board on an emulated ZQ6470DC board with the 6470's camera model:
// a fixture for the tests of the board class in both builds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "camera/zq6470.h"
#include "tests/zq6400_fixture.h"

namespace zq::test {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // {offset, value}

inline Writes Pairs(const std::vector<emu::RegAccess>& log) {
  Writes out;
  for (const emu::RegAccess& a : LibraryWrites(log)) out.emplace_back(a.offset, a.value);
  return out;
}

// A ZQ6470DC0 board with Buffers DMA buffers of Size bytes.
inline emu::BoardConfig Config6470(std::uint32_t buffers = 2, std::uint32_t size = kBoardBytes) {
  emu::BoardConfig config = Config(buffers, size);
  config.kernelName = "ZQ6470DC";
  return config;
}

class Zq6470Fixture : public CameraFixture<TZq6470Device, TZq6470Build, kZq6470Build> {
 protected:
  Zq6470Fixture() : CameraFixture("zq6470") {}
  emu::BoardConfig DefaultConfig() const override { return Config6470(); }
  emu::CameraBoardModel::Geometry ModelGeometry() const override { return emu::CameraBoardModel::k6470Geometry; }
};

inline const TZq6470Build* const kBuilds6470[] = {&kZq6470Build, &kZq6470r2Build};

}  // namespace zq::test
