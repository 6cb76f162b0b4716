// Display names of the DSP operations, indexed by the operation code. Held in
// code page 1251, as the panels show them.
#pragma once

#include <string>

namespace zq {

constexpr int kDspOperationCount = 12;
// String resource id of index 0; index i has id kDspNameFirstId + i.
constexpr int kDspNameFirstId = 65520;

// Longest text plus its NUL, with room to spare.
constexpr int kDspNameBytes = 64;

// Filled when the library loads, emptied when it unloads. Plain character
// arrays: they need no construction, so the loader may run before or after
// any other unit's initialisation.
extern char DspOperationNames[kDspOperationCount][kDspNameBytes];

void LoadDspOperationNames();
void FreeDspOperationNames();

// The resource text of one id in code page 1251; empty for an unknown id or
// one the module lacks.
std::string LoadResourceString(int id);

// Converts UTF-8 text (ASCII and Cyrillic) to code page 1251.
std::string Utf8ToCp1251(const std::string& text);

}  // namespace zq
