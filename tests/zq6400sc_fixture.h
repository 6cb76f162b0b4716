// The single-camera 6400 board on an emulated ZQ6400DC board with a camera
// model of its sensor: a fixture for the tests of its builds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "camera/zq6400sc.h"
#include "tests/zq6470_fixture.h"

namespace zq::test {

class Zq6400scFixture : public CameraFixture<TZq6400Device, TZq6400Build, kZq6400r3Build> {
 protected:
  Zq6400scFixture() : CameraFixture("zq6400sc") {}
  emu::BoardConfig DefaultConfig() const override { return Config(); }
  emu::CameraBoardModel::Geometry ModelGeometry() const override { return emu::CameraBoardModel::k6400Geometry; }
};

inline const TZq6400Build* const kBuilds6400sc[] = {&kZq6400r3Build, &kZq6400r2Build, &kZq6400r5Build};

}  // namespace zq::test

#include "camera/zq6400dc.h"

namespace zq::test {

class Zq6400dcFixture : public CameraFixture<TZq6400dcDevice, TZq6400Build, kZq6400dcBuild> {
 protected:
  Zq6400dcFixture() : CameraFixture("zq6400dc") {}
  emu::BoardConfig DefaultConfig() const override { return Config(); }
  emu::CameraBoardModel::Geometry ModelGeometry() const override { return emu::CameraBoardModel::k6400Geometry; }
};

}  // namespace zq::test
