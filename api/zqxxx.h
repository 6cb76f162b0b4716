// Declarations of every export, for C++ hosts and tests (from the catalogue).
#pragma once

#include <cstdint>

#include "api/zqexport.h"
#include "core/zq5xxtypes.h"

#define ZQ_FREE(fam, ord, R, Name, Params, Expr) extern "C" zq::api::R::type ZQ_STDCALL Name Params;
#define ZQ_DEV(fam, ord, R, Name, Params, Call) extern "C" zq::api::R::type ZQ_STDCALL Name Params;
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) extern "C" zq::api::R::type ZQ_STDCALL Name Params;
namespace zq::api::decl {
using namespace zq;
#include "api/export_table.inc"
}  // namespace zq::api::decl
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
