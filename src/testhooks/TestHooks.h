// Internal test hooks: small functions that expose library classes to the
// package's own tests.  Each translation unit under testhooks/ registers its
// hooks by name; R reaches them through one registered routine,
// Vexmora2R_internalTest(name, args), which is not exported to users.
#ifndef VEXMORA_TESTHOOKS_TESTHOOKS_H
#define VEXMORA_TESTHOOKS_TESTHOOKS_H

#include <Rcpp.h>

#include <map>
#include <string>

namespace vexmora {
namespace testing {

typedef SEXP (*Hook)(Rcpp::List args);

inline std::map<std::string, Hook>& registry() {
    static std::map<std::string, Hook> hooks;
    return hooks;
}

struct Registration {
    Registration(const char* name, Hook hook) { registry()[name] = hook; }
};

}  // namespace testing
}  // namespace vexmora

// VEXMORA_TEST_HOOK(name) { ... return Rcpp::wrap(...); }  -- the body sees
// `args`, the R list of arguments passed after the hook's name.
#define VEXMORA_TEST_HOOK(name)                                                      \
    static SEXP vexmora_hook_##name(Rcpp::List args);                                \
    static vexmora::testing::Registration vexmora_hook_reg_##name(#name,             \
                                                                   &vexmora_hook_##name); \
    static SEXP vexmora_hook_##name(Rcpp::List args)

#endif
