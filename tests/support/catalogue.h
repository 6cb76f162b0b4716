/*
 * Builds, once on first call, one entry per row of api/export_table.inc (the row's name, whether
 * its family is CAM, and its ordinal), then undefines the row macros.
 */
#pragma once

#include <string_view>
#include <vector>

#include "tests/support/library.h"

namespace zq::test {

// The second field is true only when the family token is exactly CAM; the three row macros feed
// the same entry and drop their other arguments.
#define ZQ_CAT_ENTRY(fam, ord, name) {#name, std::string_view(#fam) == "CAM", ord},
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) ZQ_CAT_ENTRY(fam, ord, Name)
#define ZQ_DEV(fam, ord, R, Name, Params, Call) ZQ_CAT_ENTRY(fam, ord, Name)
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) ZQ_CAT_ENTRY(fam, ord, Name)
inline const std::vector<ExportEntry>& Catalogue() {
  static const std::vector<ExportEntry> entries = {
#include "api/export_table.inc"
  };
  return entries;
}
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
#undef ZQ_CAT_ENTRY

}  // namespace zq::test
