// R routines of the SBML reader: MathML formulas read from their text.
//
// The reader gets each <math> element as the XML reader writes it back out
// and turns it into the same R calls as its element-by-element translation
// in R (R/sbml-math.R): the vocabulary of numbers, TRUE/FALSE, symbols, the
// arithmetic, comparison and logical calls, the functions, piecewise() and
// the time .sbml_time().  A formula that uses anything else (lambdas,
// qualifiers, semantics, the other csymbols, unknown elements, numbers with
// parts, texts that are no identifier or number) is left to the R
// translation, which knows every case and words every error; so this routine
// never stops on bad input, it answers NULL for that formula.
#include "binding/MathmlText.h"
#include "binding/SbmlReactionText.h"
#include "binding/RLists.h"
#include "binding/RPlatform.h"

#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using vexmora::binding::MathmlElement;

enum class Kind {
    math, apply, piecewise, piece, otherwise, ci, cn, csymbol, constTrue, constFalse, constPi, constE,
    constInf, constNaN, plus, times, and_, or_, xor_, min, max, relation, unary, binary, minus, ln, log, root,
    implies, other
};

struct NameInfo {
    Kind kind;
    const char* function;  // the R function (unary, binary, relations)
};

const std::unordered_map<std::string, NameInfo>& names() {
    static const std::unordered_map<std::string, NameInfo> table = {
        {"math", {Kind::math, ""}}, {"apply", {Kind::apply, ""}}, {"piecewise", {Kind::piecewise, ""}},
        {"piece", {Kind::piece, ""}}, {"otherwise", {Kind::otherwise, ""}}, {"ci", {Kind::ci, ""}},
        {"cn", {Kind::cn, ""}}, {"csymbol", {Kind::csymbol, ""}}, {"true", {Kind::constTrue, ""}},
        {"false", {Kind::constFalse, ""}}, {"pi", {Kind::constPi, ""}}, {"exponentiale", {Kind::constE, ""}},
        {"infinity", {Kind::constInf, ""}}, {"notanumber", {Kind::constNaN, ""}},
        {"plus", {Kind::plus, "+"}}, {"times", {Kind::times, "*"}}, {"and", {Kind::and_, "&&"}},
        {"or", {Kind::or_, "||"}}, {"xor", {Kind::xor_, "!="}}, {"min", {Kind::min, "min"}},
        {"max", {Kind::max, "max"}},
        {"eq", {Kind::relation, "=="}}, {"neq", {Kind::relation, "!="}}, {"gt", {Kind::relation, ">"}},
        {"lt", {Kind::relation, "<"}}, {"geq", {Kind::relation, ">="}}, {"leq", {Kind::relation, "<="}},
        {"exp", {Kind::unary, "exp"}}, {"abs", {Kind::unary, "abs"}}, {"floor", {Kind::unary, "floor"}},
        {"ceiling", {Kind::unary, "ceiling"}}, {"factorial", {Kind::unary, "factorial"}},
        {"not", {Kind::unary, "!"}}, {"sin", {Kind::unary, "sin"}}, {"cos", {Kind::unary, "cos"}},
        {"tan", {Kind::unary, "tan"}}, {"arcsin", {Kind::unary, "asin"}}, {"arccos", {Kind::unary, "acos"}},
        {"arctan", {Kind::unary, "atan"}}, {"sinh", {Kind::unary, "sinh"}}, {"cosh", {Kind::unary, "cosh"}},
        {"tanh", {Kind::unary, "tanh"}},
        {"divide", {Kind::binary, "/"}}, {"power", {Kind::binary, "^"}}, {"rem", {Kind::binary, "%%"}},
        {"quotient", {Kind::binary, "%/%"}},
        {"minus", {Kind::minus, "-"}}, {"ln", {Kind::ln, "log"}}, {"log", {Kind::log, "log10"}},
        {"root", {Kind::root, "sqrt"}}, {"implies", {Kind::implies, "||"}}};
    return table;
}

bool isOperator(Kind k) { return k >= Kind::plus && k <= Kind::implies; }

// what a value on the stack is: a formula, an operator element (read by the
// <apply> it heads), or the parts of a <piece> or <otherwise>
enum class Role { formula, operator_, piece, otherwise };

std::string trimmed(const std::string& x) {
    std::size_t b = 0, e = x.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (b < e && blank(x[b])) ++b;
    while (e > b && blank(x[e - 1])) --e;
    return x.substr(b, e - b);
}

bool isIdentifier(const std::string& x) {
    if (x.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(x[0])) return false;
    for (char c : x) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// texts R reads as NaN or infinite although they are no number to it
bool isSpecialNumber(const std::string& x) {
    std::string s = x;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s = s.substr(1);
    return s == "NaN" || s == "nan" || s == "INF" || s == "inf" || s == "Inf";
}

// as.numeric() of a text: R's own reader, and NA unless only blanks follow
bool readNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    bool blank = true;
    for (const char* p = begin; *p; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) blank = false;
    }
    double x = NA_REAL;
    if (!blank) {
        char* end = nullptr;
        x = R_strtod(begin, &end);
        for (const char* p = end; *p; ++p) {
            if (!std::isspace(static_cast<unsigned char>(*p))) {
                x = NA_REAL;
                break;
            }
        }
    }
    if (std::isnan(x) && !isSpecialNumber(text)) return false;
    value = x;
    return true;
}

class FormulaBuilder {
public:
    explicit FormulaBuilder(const std::string& distribPrefix) : distribPrefix_(distribPrefix) {}

    // The values of the children of the <math> element 'e' (a list), or
    // R_NilValue when the R translation must read it.
    SEXP build(const std::vector<MathmlElement>& e) {
        const std::size_t n = e.size();
        if (n == 0 || e[0].name != "math") return R_NilValue;
        kinds_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto found = names().find(e[i].name);
            kinds_[i] = found == names().end() ? Kind::other : found->second.kind;
        }
        SEXP values = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(n)));
        std::vector<std::size_t> stack;
        std::vector<Role> roles(n, Role::formula);
        std::vector<std::size_t> kids;
        bool ok = true;
        for (std::size_t j = n; j-- > 1 && ok;) {
            const std::size_t k = static_cast<std::size_t>(e[j].children);
            if (k > stack.size()) {
                ok = false;
                break;
            }
            kids.assign(stack.rbegin(), stack.rbegin() + static_cast<std::ptrdiff_t>(k));
            stack.resize(stack.size() - k);
            SEXP v = value(e, j, kids, values, roles);
            if (v == nullptr) {
                ok = false;
                break;
            }
            SET_VECTOR_ELT(values, static_cast<R_xlen_t>(j), v);
            stack.push_back(j);
        }
        SEXP out = R_NilValue;
        if (ok && stack.size() == static_cast<std::size_t>(e[0].children)) {
            out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(stack.size())));
            std::size_t at = 0;
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (roles[*it] != Role::formula) {
                    out = nullptr;
                    break;
                }
                SET_VECTOR_ELT(out, static_cast<R_xlen_t>(at++), VECTOR_ELT(values, static_cast<R_xlen_t>(*it)));
            }
            if (out == nullptr) {
                out = R_NilValue;
            } else {
                out = mathPart(out);
            }
            UNPROTECT(1);
        }
        UNPROTECT(1);
        return out;
    }

private:
    std::string distribPrefix_;
    std::vector<Kind> kinds_;

    // structure(list(part = "math", kids = kids), class = "mathml_part")
    static SEXP mathPart(SEXP kids) {
        SEXP part = PROTECT(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(part, 0, Rf_mkString("math"));
        SET_VECTOR_ELT(part, 1, kids);
        SEXP nm = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(nm, 0, Rf_mkChar("part"));
        SET_STRING_ELT(nm, 1, Rf_mkChar("kids"));
        Rf_setAttrib(part, R_NamesSymbol, nm);
        Rf_setAttrib(part, R_ClassSymbol, Rf_mkString("mathml_part"));
        UNPROTECT(2);
        return part;
    }

    static SEXP call1(const char* f, SEXP a) { return Rf_lang2(Rf_install(f), a); }
    static SEXP call2(const char* f, SEXP a, SEXP b) { return Rf_lang3(Rf_install(f), a, b); }

    // f(a1, ..., an) with the arguments 'args' (protected by the caller)
    static SEXP callN(const char* f, const std::vector<SEXP>& args) {
        SEXP out = R_NilValue;
        PROTECT_INDEX at;
        PROTECT_WITH_INDEX(out, &at);
        for (std::size_t i = args.size(); i-- > 0;) REPROTECT(out = Rf_lcons(args[i], out), at);
        out = Rf_lcons(Rf_install(f), out);
        UNPROTECT(1);
        return out;
    }

    // the left fold f(f(a1, a2), a3) ...
    static SEXP fold(const char* f, const std::vector<SEXP>& args) {
        SEXP out = args[0];
        PROTECT_INDEX at;
        PROTECT_WITH_INDEX(out, &at);
        for (std::size_t i = 1; i < args.size(); ++i) REPROTECT(out = call2(f, out, args[i]), at);
        UNPROTECT(1);
        return out;
    }

    // The value of element j from its children's values, or nullptr when the
    // R translation must read the formula.
    SEXP value(const std::vector<MathmlElement>& e, std::size_t j, const std::vector<std::size_t>& kids, SEXP values,
               std::vector<Role>& roles) {
        const MathmlElement& x = e[j];
        const Kind kind = kinds_[j];
        auto kid = [&](std::size_t i) { return VECTOR_ELT(values, static_cast<R_xlen_t>(kids[i])); };
        auto leaf = [&]() { return kids.empty(); };
        switch (kind) {
            case Kind::ci: {
                if (!leaf()) return nullptr;
                const std::string id = trimmed(x.text);
                if (!isIdentifier(id)) return nullptr;
                return Rf_install(id.c_str());
            }
            case Kind::cn: {
                if (!leaf()) return nullptr;
                if (x.hasType && (x.type == "e-notation" || x.type == "rational")) return nullptr;
                double v;
                if (!readNumber(trimmed(x.text), v)) return nullptr;
                return Rf_ScalarReal(v);
            }
            case Kind::csymbol: {
                if (!leaf() || !x.hasUrl) return nullptr;
                const std::string url = trimmed(x.url);
                if (url.compare(0, distribPrefix_.size(), distribPrefix_) == 0) return nullptr;
                const std::size_t slash = url.rfind('/');
                const std::string tail = slash == std::string::npos ? url : url.substr(slash + 1);
                if (tail != "time") return nullptr;
                return Rf_lang1(Rf_install(".sbml_time"));
            }
            case Kind::constTrue: return leaf() ? Rf_ScalarLogical(TRUE) : nullptr;
            case Kind::constFalse: return leaf() ? Rf_ScalarLogical(FALSE) : nullptr;
            case Kind::constPi: return leaf() ? Rf_ScalarReal(M_PI) : nullptr;
            case Kind::constE: return leaf() ? Rf_ScalarReal(std::exp(1.0)) : nullptr;
            case Kind::constInf: return leaf() ? Rf_ScalarReal(R_PosInf) : nullptr;
            case Kind::constNaN: return leaf() ? Rf_ScalarReal(R_NaN) : nullptr;
            case Kind::piece:
            case Kind::otherwise: {
                SEXP parts = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(kids.size())));
                for (std::size_t i = 0; i < kids.size(); ++i) {
                    if (roles[kids[i]] != Role::formula) {
                        UNPROTECT(1);
                        return nullptr;
                    }
                    SET_VECTOR_ELT(parts, static_cast<R_xlen_t>(i), kid(i));
                }
                roles[j] = kind == Kind::piece ? Role::piece : Role::otherwise;
                UNPROTECT(1);
                return parts;
            }
            case Kind::piecewise: {
                std::vector<SEXP> args;
                bool otherwise = false;
                SEXP last = R_NilValue;
                for (std::size_t i = 0; i < kids.size(); ++i) {
                    const Role r = roles[kids[i]];
                    SEXP parts = kid(i);
                    if (r == Role::piece) {
                        if (XLENGTH(parts) != 2) return nullptr;
                        args.push_back(VECTOR_ELT(parts, 0));
                        args.push_back(VECTOR_ELT(parts, 1));
                    } else if (r == Role::otherwise && !otherwise) {
                        if (XLENGTH(parts) != 1) return nullptr;
                        otherwise = true;
                        last = VECTOR_ELT(parts, 0);
                    }
                    // anything else inside a piecewise is no piece of it
                }
                if (otherwise) args.push_back(last);
                return callN("piecewise", args);
            }
            case Kind::apply:
                return apply(e, j, kids, values, roles);
            default:
                // an operator stands for itself; the <apply> it heads reads it
                if (isOperator(kind) && leaf()) {
                    roles[j] = Role::operator_;
                    return R_NilValue;
                }
                return nullptr;
        }
    }

    SEXP apply(const std::vector<MathmlElement>& e, std::size_t j, const std::vector<std::size_t>& kids, SEXP values,
               const std::vector<Role>& roles) {
        if (kids.empty()) return nullptr;
        const std::size_t head = kids[0];
        std::vector<SEXP> args;
        for (std::size_t i = 1; i < kids.size(); ++i) {
            if (roles[kids[i]] != Role::formula) return nullptr;
            args.push_back(VECTOR_ELT(values, static_cast<R_xlen_t>(kids[i])));
        }
        const std::size_t n = args.size();
        const Kind op = kinds_[head];
        if (op == Kind::ci) return functionCall(VECTOR_ELT(values, static_cast<R_xlen_t>(head)), args);
        if (roles[head] != Role::operator_) return nullptr;
        const char* f = names().find(e[head].name)->second.function;
        switch (op) {
            case Kind::plus:
            case Kind::times:
            case Kind::and_:
            case Kind::or_:
            case Kind::xor_: {
                if (n == 0) {
                    switch (op) {
                        case Kind::plus: return Rf_ScalarReal(0);
                        case Kind::times: return Rf_ScalarReal(1);
                        case Kind::and_: return Rf_ScalarLogical(TRUE);
                        default: return Rf_ScalarLogical(FALSE);
                    }
                }
                if (op == Kind::xor_) {
                    std::vector<SEXP> tested;
                    SEXP zero = PROTECT(Rf_ScalarReal(0));
                    SEXP holder = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(n)));
                    for (std::size_t i = 0; i < n; ++i) {
                        SET_VECTOR_ELT(holder, static_cast<R_xlen_t>(i), call2("!=", args[i], zero));
                        tested.push_back(VECTOR_ELT(holder, static_cast<R_xlen_t>(i)));
                    }
                    SEXP out = n == 1 ? tested[0] : fold(f, tested);
                    UNPROTECT(2);
                    return out;
                }
                return n == 1 ? args[0] : fold(f, args);
            }
            case Kind::min:
            case Kind::max:
                if (n == 0) return nullptr;
                return n == 1 ? args[0] : callN(f, args);
            case Kind::relation: {
                if (n < 2) return nullptr;
                SEXP holder = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(n - 1)));
                std::vector<SEXP> pairs;
                for (std::size_t i = 0; i + 1 < n; ++i) {
                    SET_VECTOR_ELT(holder, static_cast<R_xlen_t>(i), call2(f, args[i], args[i + 1]));
                    pairs.push_back(VECTOR_ELT(holder, static_cast<R_xlen_t>(i)));
                }
                SEXP out = fold("&&", pairs);
                UNPROTECT(1);
                return out;
            }
            case Kind::unary:
            case Kind::ln:
            case Kind::log:
            case Kind::root:
                return n == 1 ? call1(f, args[0]) : nullptr;
            case Kind::binary:
                return n == 2 ? call2(f, args[0], args[1]) : nullptr;
            case Kind::minus:
                if (n == 1) return call1("-", args[0]);
                return n == 2 ? call2("-", args[0], args[1]) : nullptr;
            case Kind::implies: {
                if (n != 2) return nullptr;
                SEXP negation = PROTECT(call1("!", args[0]));
                SEXP out = call2("||", negation, args[1]);
                UNPROTECT(1);
                return out;
            }
            default:
                return nullptr;
        }
    }

    // a call of a function definition: its id as the head
    static SEXP functionCall(SEXP head, const std::vector<SEXP>& args) {
        SEXP out = R_NilValue;
        PROTECT_INDEX at;
        PROTECT_WITH_INDEX(out, &at);
        for (std::size_t i = args.size(); i-- > 0;) REPROTECT(out = Rf_lcons(args[i], out), at);
        out = Rf_lcons(head, out);
        UNPROTECT(1);
        return out;
    }
};

}  // namespace

extern "C" {

// The formulas of serialised <math> elements: for each text the value the R
// translation gives its <math> element (a "mathml_part" holding the values of
// its children), or NULL where that translation must read it.
SEXP Vexmora2R_mathmlFormulas(SEXP texts, SEXP distrib_prefix) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(texts);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    FormulaBuilder builder(CHAR(STRING_ELT(distrib_prefix, 0)));
    std::vector<MathmlElement> elements;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP text = STRING_ELT(texts, i);
        if (text == NA_STRING) continue;
        const char* s = CHAR(text);
        if (!vexmora::binding::readMathmlText(s, std::strlen(s), elements)) continue;
        SET_VECTOR_ELT(out, i, builder.build(elements));
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

// The factors of kinetic laws that are products: for each law of the list
// 'laws' that is a name, a finite number or a product `*`(a, b) of such
// (nested in any way), its factors left to right.  The result:
// list(product = one flag per law, owner = the law of each factor (from 1),
// name = the factor's name or NA, number = its value or NA).
SEXP Vexmora2R_productFactors(SEXP laws) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(laws);
    std::vector<int> product(static_cast<std::size_t>(n), 0);
    std::vector<int> owner;
    std::vector<SEXP> names;
    std::vector<double> numbers;
    SEXP times = Rf_install("*");
    std::vector<SEXP> pending;
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::size_t start = owner.size();
        bool ok = true;
        pending.assign(1, VECTOR_ELT(laws, i));
        while (!pending.empty() && ok) {
            SEXP e = pending.back();
            pending.pop_back();
            if (TYPEOF(e) == SYMSXP) {
                owner.push_back(static_cast<int>(i) + 1);
                names.push_back(PRINTNAME(e));
                numbers.push_back(NA_REAL);
            } else if (TYPEOF(e) == REALSXP && XLENGTH(e) == 1 && R_FINITE(REAL(e)[0]) &&
                       ATTRIB(e) == R_NilValue) {
                owner.push_back(static_cast<int>(i) + 1);
                names.push_back(NA_STRING);
                numbers.push_back(REAL(e)[0]);
            } else if (TYPEOF(e) == LANGSXP && CAR(e) == times && Rf_length(e) == 3) {
                // the right operand waits under the left, so factors come out left to right
                pending.push_back(CADDR(e));
                pending.push_back(CADR(e));
            } else {
                ok = false;
            }
        }
        if (!ok) {
            owner.resize(start);
            names.resize(start);
            numbers.resize(start);
        }
        product[static_cast<std::size_t>(i)] = ok;
    }
    const R_xlen_t m = static_cast<R_xlen_t>(owner.size());
    SEXP flags = PROTECT(Rf_allocVector(LGLSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) LOGICAL(flags)[i] = product[static_cast<std::size_t>(i)];
    SEXP owners = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP nameVector = PROTECT(Rf_allocVector(STRSXP, m));
    SEXP numberVector = PROTECT(Rf_allocVector(REALSXP, m));
    for (R_xlen_t k = 0; k < m; ++k) {
        INTEGER(owners)[k] = owner[static_cast<std::size_t>(k)];
        SET_STRING_ELT(nameVector, k, names[static_cast<std::size_t>(k)]);
        REAL(numberVector)[k] = numbers[static_cast<std::size_t>(k)];
    }
    SEXP out = vexmora::binding::namedList({"product", "owner", "name", "number"},
                                           {flags, owners, nameVector, numberVector});
    UNPROTECT(4);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

namespace {

SEXP sbmlTexts(const std::vector<vexmora::binding::SbmlText>& texts) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts.size())));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& t = texts[i];
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                       t.given ? Rf_mkCharLenCE(t.value.data(), static_cast<int>(t.value.size()), CE_UTF8)
                               : NA_STRING);
    }
    UNPROTECT(1);
    return out;
}

// the owners from 1
SEXP sbmlOwners(const std::vector<int>& owner) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(owner.size())));
    for (std::size_t i = 0; i < owner.size(); ++i) INTEGER(out)[i] = owner[i] + 1;
    UNPROTECT(1);
    return out;
}

SEXP sbmlCounts(const std::vector<int>& counts) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(counts.size())));
    for (std::size_t i = 0; i < counts.size(); ++i) INTEGER(out)[i] = counts[i];
    UNPROTECT(1);
    return out;
}

SEXP sbmlReferences(const vexmora::binding::SbmlReferenceColumns& c) {
    SEXP owner = PROTECT(sbmlOwners(c.owner));
    SEXP species = PROTECT(sbmlTexts(c.species));
    SEXP id = PROTECT(sbmlTexts(c.id));
    SEXP stoichiometry = PROTECT(sbmlTexts(c.stoichiometry));
    SEXP out = vexmora::binding::namedList({"owner", "species", "id", "stoichiometry"},
                                           {owner, species, id, stoichiometry});
    UNPROTECT(4);
    return out;
}

SEXP sbmlParameters(const vexmora::binding::SbmlParameterColumns& c) {
    SEXP owner = PROTECT(sbmlOwners(c.owner));
    SEXP id = PROTECT(sbmlTexts(c.id));
    SEXP value = PROTECT(sbmlTexts(c.value));
    SEXP out = vexmora::binding::namedList({"owner", "id", "value"}, {owner, id, value});
    UNPROTECT(3);
    return out;
}

}  // namespace

extern "C" {

// The reactions of the serialised <listOfReactions> element 'text' as
// columns of attribute texts (NA where absent), see SbmlReactionText.h, with
// the text of each law's first <math> element (NA for none); NULL when the
// text must be read through the XML reader.
SEXP Vexmora2R_sbmlReactionColumns(SEXP text, SEXP mathml_ns, SEXP own_ns) {
    VEXMORA_BEGIN_CALL
    const char* s = CHAR(STRING_ELT(text, 0));
    const std::size_t n = std::strlen(s);
    vexmora::binding::SbmlReactionColumns c;
    if (!vexmora::binding::readSbmlReactionText(s, n, CHAR(STRING_ELT(mathml_ns, 0)), CHAR(STRING_ELT(own_ns, 0)),
                                                c)) {
        return R_NilValue;
    }
    const R_xlen_t m = static_cast<R_xlen_t>(c.id.size());
    SEXP law = PROTECT(Rf_allocVector(STRSXP, m));
    for (R_xlen_t i = 0; i < m; ++i) {
        const auto& span = c.law[static_cast<std::size_t>(i)];
        SET_STRING_ELT(law, i, span.second > span.first
                                   ? Rf_mkCharLenCE(s + span.first, static_cast<int>(span.second - span.first), CE_UTF8)
                                   : NA_STRING);
    }
    SEXP id = PROTECT(sbmlTexts(c.id));
    SEXP reversible = PROTECT(sbmlTexts(c.reversible));
    SEXP fast = PROTECT(sbmlTexts(c.fast));
    SEXP laws = PROTECT(sbmlCounts(c.laws));
    SEXP innerReactants = PROTECT(sbmlCounts(c.innerReactants));
    SEXP innerProducts = PROTECT(sbmlCounts(c.innerProducts));
    SEXP own = PROTECT(sbmlCounts(c.own));
    SEXP ownName = PROTECT(sbmlTexts(c.ownName));
    SEXP reactants = PROTECT(sbmlReferences(c.reactants));
    SEXP products = PROTECT(sbmlReferences(c.products));
    SEXP modifierOwner = PROTECT(sbmlOwners(c.modifierOwner));
    SEXP modifierSpecies = PROTECT(sbmlTexts(c.modifierSpecies));
    SEXP modifiers = PROTECT(vexmora::binding::namedList({"owner", "species"}, {modifierOwner, modifierSpecies}));
    SEXP locals = PROTECT(sbmlParameters(c.parameters));
    SEXP localParameters = PROTECT(sbmlParameters(c.localParameters));
    SEXP out = vexmora::binding::namedList(
        {"id", "reversible", "fast", "laws", "inner_reactants", "inner_products", "own", "own_name", "law",
         "reactants", "products", "modifiers", "locals", "local_parameters"},
        {id, reversible, fast, laws, innerReactants, innerProducts, own, ownName, law, reactants, products, modifiers,
         locals, localParameters});
    UNPROTECT(16);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

extern "C" {

// For each formula of the list 'formulas': whether it is a call and one of
// the names in it (heads of calls and symbols, at any depth, as all.names()
// lists them) is one of 'names' or begins with 'prefix' ("" for none).  The
// reader's checks ask this of every kinetic law at once and look closer
// only at the laws it names.
SEXP Vexmora2R_formulasNaming(SEXP formulas, SEXP names, SEXP prefix) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(formulas);
    std::unordered_set<SEXP> wanted;
    for (R_xlen_t i = 0; i < XLENGTH(names); ++i) wanted.insert(Rf_installChar(STRING_ELT(names, i)));
    const char* start = CHAR(STRING_ELT(prefix, 0));
    const std::size_t startLength = std::strlen(start);
    auto named = [&](SEXP symbol) {
        if (wanted.count(symbol) > 0) return true;
        return startLength > 0 && std::strncmp(CHAR(PRINTNAME(symbol)), start, startLength) == 0;
    };
    SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
    std::vector<SEXP> pending;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP f = VECTOR_ELT(formulas, i);
        bool hit = false;
        if (TYPEOF(f) == LANGSXP) {
            pending.assign(1, f);
            while (!pending.empty() && !hit) {
                SEXP e = pending.back();
                pending.pop_back();
                if (TYPEOF(e) == SYMSXP) {
                    hit = named(e);
                } else if (TYPEOF(e) == LANGSXP) {
                    for (SEXP part = e; part != R_NilValue; part = CDR(part)) pending.push_back(CAR(part));
                }
            }
        }
        LOGICAL(out)[i] = hit;
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

extern "C" {

// The symbols of the formulas of the list 'formulas' that are no heads of
// calls, each once in the order met: all.vars() over all formulas at once
// (all.vars() of a long expression vector takes time quadratic in its names).
SEXP Vexmora2R_formulaVariables(SEXP formulas) {
    VEXMORA_BEGIN_CALL
    std::unordered_set<SEXP> seen;
    std::vector<SEXP> order;
    std::vector<SEXP> pending, parts;
    for (R_xlen_t i = 0; i < XLENGTH(formulas); ++i) {
        pending.assign(1, VECTOR_ELT(formulas, i));
        while (!pending.empty()) {
            SEXP e = pending.back();
            pending.pop_back();
            if (TYPEOF(e) == SYMSXP) {
                if (e != R_MissingArg && seen.insert(e).second) order.push_back(e);
            } else if (TYPEOF(e) == LANGSXP) {
                // the head, a name or a call, is passed over as all.vars() does;
                // the arguments are pushed last to first, so that they come out left to right
                parts.clear();
                for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) parts.push_back(CAR(part));
                for (std::size_t k = parts.size(); k-- > 0;) pending.push_back(parts[k]);
            }
        }
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(order.size())));
    for (std::size_t k = 0; k < order.size(); ++k) SET_STRING_ELT(out, static_cast<R_xlen_t>(k), PRINTNAME(order[k]));
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

extern "C" {

// The records of a table: for the named list 'columns' of equal lengths n,
// a list of n named lists, record i holding element i of each column (of an
// atomic column a vector of length one of its type, of a list column its
// element, NULL included).  lapply(seq_len(n), function(i) list(a = a[i],
// b = b[[i]], ...)) without n calls of R functions.
SEXP Vexmora2R_tableRecords(SEXP columns) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t k = XLENGTH(columns);
    const R_xlen_t n = k > 0 ? XLENGTH(VECTOR_ELT(columns, 0)) : 0;
    SEXP names = Rf_getAttrib(columns, R_NamesSymbol);
    for (R_xlen_t j = 0; j < k; ++j) {
        SEXP c = VECTOR_ELT(columns, j);
        if (XLENGTH(c) != n) Rcpp::stop("the columns of a table differ in length");
        switch (TYPEOF(c)) {
            case VECSXP: case STRSXP: case LGLSXP: case INTSXP: case REALSXP: break;
            default: Rcpp::stop("a column of a table is no vector");
        }
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP record = Rf_allocVector(VECSXP, k);
        SET_VECTOR_ELT(out, i, record);
        for (R_xlen_t j = 0; j < k; ++j) {
            SEXP c = VECTOR_ELT(columns, j);
            SEXP v = R_NilValue;
            switch (TYPEOF(c)) {
                case VECSXP: v = VECTOR_ELT(c, i); break;
                case STRSXP: v = Rf_ScalarString(STRING_ELT(c, i)); break;
                case LGLSXP: v = Rf_ScalarLogical(LOGICAL(c)[i]); break;
                case INTSXP: v = Rf_ScalarInteger(INTEGER(c)[i]); break;
                default: v = Rf_ScalarReal(REAL(c)[i]); break;
            }
            SET_VECTOR_ELT(record, j, v);
        }
        Rf_setAttrib(record, R_NamesSymbol, names);
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

extern "C" {

// The attributes 'names' of the children named 'item' ("" for any) of the
// serialised element 'text': a list of character vectors, one per name (NA
// where absent); NULL when the text must be read through the XML reader.
SEXP Vexmora2R_sbmlItemAttributes(SEXP text, SEXP item, SEXP names) {
    VEXMORA_BEGIN_CALL
    const char* s = CHAR(STRING_ELT(text, 0));
    std::vector<std::string> wanted;
    for (R_xlen_t j = 0; j < XLENGTH(names); ++j) wanted.emplace_back(CHAR(STRING_ELT(names, j)));
    std::vector<std::vector<vexmora::binding::SbmlText>> columns;
    if (!vexmora::binding::readSbmlItemText(s, std::strlen(s), CHAR(STRING_ELT(item, 0)), wanted, columns)) {
        return R_NilValue;
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(columns.size())));
    for (std::size_t j = 0; j < columns.size(); ++j) SET_VECTOR_ELT(out, static_cast<R_xlen_t>(j), sbmlTexts(columns[j]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Custom propensities of many kinetic laws at once.
//
// For a law that is certainly no mass-action law (the product walk of
// mass_action_reaction() in R/sbml-build.R stops on a factor it cannot take)
// and no difference of two (difference_terms() finds none, or that walk
// stops on one of its terms), the
// general path of sbml_reaction() writes the law as a custom propensity:
// compartments as their sizes, species divided by their molecules per unit
// where that is not 1, the whole times the molecules per unit, written by
// formula_text().  This does the same for all laws in one pass; a law it
// cannot settle for certain (a function definition, a local or rule variable,
// a name of unknown kind, a size that is a formula, anything formula_text()
// would refuse, a law that might be of mass action or a difference) gets NA,
// and the R path reads it and words its errors.

namespace sbml_custom_detail {

struct SymbolInfo {
    int kind = 0;  // 1 species, 2 parameter, 3 compartment
    double value = NA_REAL;
};

struct Context {
    std::unordered_map<SEXP, SymbolInfo> symbols;  // by symbol
    std::unordered_set<std::string> blockedHeads;
    std::unordered_set<std::string> textFunctions;
    SEXP paren, times, divide, plus, minus, power, not_, piecewise, time, unknown;
};

// The symbols and kinds of names both bulk passes read: 'names', 'kinds',
// 'values' and 'heads' as for Vexmora2R_customPropensities().
Context makeContext(SEXP names, SEXP kinds, SEXP values, SEXP heads) {
    Context c;
    for (R_xlen_t i = 0; i < XLENGTH(names); ++i) {
        SymbolInfo info;
        info.kind = INTEGER(kinds)[i];
        info.value = REAL(values)[i];
        c.symbols[Rf_installChar(STRING_ELT(names, i))] = info;
    }
    for (R_xlen_t i = 0; i < XLENGTH(heads); ++i) c.blockedHeads.insert(CHAR(STRING_ELT(heads, i)));
    c.paren = Rf_install("(");
    c.times = Rf_install("*");
    c.divide = Rf_install("/");
    c.plus = Rf_install("+");
    c.minus = Rf_install("-");
    c.power = Rf_install("^");
    c.not_ = Rf_install("!");
    c.piecewise = Rf_install("piecewise");
    c.time = Rf_install(".sbml_time");
    c.unknown = Rf_install(".sbml_unknown");
    return c;
}

inline bool isNumberScalar(SEXP e) {
    return (TYPEOF(e) == REALSXP || TYPEOF(e) == INTSXP) && XLENGTH(e) == 1;
}

inline double numberOf(SEXP e) {
    if (TYPEOF(e) == INTSXP) return INTEGER(e)[0] == NA_INTEGER ? NA_REAL : static_cast<double>(INTEGER(e)[0]);
    return REAL(e)[0];
}

inline const SymbolInfo* lookup(const Context& c, SEXP symbol) {
    auto it = c.symbols.find(symbol);
    return it == c.symbols.end() ? nullptr : &it->second;
}

inline int argumentCount(SEXP e) { return Rf_length(e) - 1; }

// Whether the bulk path may take the law at all: heads are names of no
// function definition, arguments carry no names, every symbol is a species
// (with a numeric size), a parameter or a compartment (with a size), and
// every leaf is a symbol or a single number or truth value.
bool takeable(const Context& c, SEXP e) {
    switch (TYPEOF(e)) {
        case SYMSXP: {
            const SymbolInfo* s = lookup(c, e);
            if (s == nullptr || s->kind == 0) return false;
            if (s->kind != 2 && ISNAN(s->value)) return false;
            return true;
        }
        case REALSXP: case INTSXP: case LGLSXP:
            return XLENGTH(e) == 1 && ATTRIB(e) == R_NilValue;
        case LANGSXP: {
            SEXP head = CAR(e);
            if (TYPEOF(head) != SYMSXP || c.blockedHeads.count(CHAR(PRINTNAME(head))) > 0) return false;
            for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) {
                if (TAG(part) != R_NilValue || !takeable(c, CAR(part))) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

bool mentionsSpeciesOrTime(const Context& c, SEXP e) {
    if (TYPEOF(e) == SYMSXP) {
        const SymbolInfo* s = lookup(c, e);
        return s != nullptr && s->kind == 1;
    }
    if (TYPEOF(e) != LANGSXP) return false;
    if (CAR(e) == c.time) return true;
    for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) {
        if (mentionsSpeciesOrTime(c, CAR(part))) return true;
    }
    return false;
}

// a whole number of at least 1, or a compartment (whose size might be one)
bool maybeWholeNumber(const Context& c, SEXP e) {
    if (TYPEOF(e) == SYMSXP) {
        const SymbolInfo* s = lookup(c, e);
        return s != nullptr && s->kind == 3;
    }
    if (!isNumberScalar(e)) return false;
    const double v = numberOf(e);
    return std::isfinite(v) && v == std::round(v) && v >= 1;
}

// true when the product walk of mass_action_reaction() certainly stops on
// this law (its 'ok' becomes FALSE); false when it might go through
bool productWalkFails(const Context& c, SEXP e, int power) {
    if (TYPEOF(e) == SYMSXP) {
        const SymbolInfo* s = lookup(c, e);
        return s != nullptr && s->kind == 1 && power < 0;
    }
    if (TYPEOF(e) != LANGSXP) return false;
    SEXP head = CAR(e);
    const int n = argumentCount(e);
    if (head == c.paren && n == 1) return productWalkFails(c, CADR(e), power);
    if (head == c.times && n == 2) return productWalkFails(c, CADR(e), power) || productWalkFails(c, CADDR(e), power);
    if (head == c.divide && n == 2) {
        return productWalkFails(c, CADR(e), power) || productWalkFails(c, CADDR(e), -power);
    }
    if (!mentionsSpeciesOrTime(c, e)) return false;
    if (power > 0 && (head == c.power || head == c.minus) && n == 2 && TYPEOF(CADR(e)) == SYMSXP &&
        maybeWholeNumber(c, CADDR(e))) {
        return false;
    }
    return true;
}

// negated() of R/sbml-build.R finds a sign (compartments stand for their
// sizes, which takeable() has made sure of)
bool negatedTerm(const Context& c, SEXP e) {
    if (isNumberScalar(e)) {
        const double v = numberOf(e);
        return !ISNAN(v) && v < 0;
    }
    if (TYPEOF(e) == SYMSXP) {
        const SymbolInfo* s = lookup(c, e);
        return s->kind == 3 && s->value < 0;
    }
    if (TYPEOF(e) != LANGSXP) return false;
    SEXP head = CAR(e);
    const int n = argumentCount(e);
    if (head == c.paren && n == 1) return negatedTerm(c, CADR(e));
    if (head == c.minus && n == 1) return true;
    if ((head == c.times || head == c.divide) && n == 2) return negatedTerm(c, CADR(e)) || negatedTerm(c, CADDR(e));
    return false;
}

// productWalkFails() of the term negated() makes of e (its sign taken off;
// numbers never stop the walk, so a factor 1 left in or out is the same)
bool negatedWalkFails(const Context& c, SEXP e, int power) {
    if (TYPEOF(e) != LANGSXP) return false;  // a number or a compartment: a number
    SEXP head = CAR(e);
    const int n = argumentCount(e);
    if (head == c.paren && n == 1) return negatedWalkFails(c, CADR(e), power);
    if (head == c.minus && n == 1) return productWalkFails(c, CADR(e), power);
    const int right = head == c.divide ? -power : power;
    if (negatedTerm(c, CADR(e))) return negatedWalkFails(c, CADR(e), power) || productWalkFails(c, CADDR(e), right);
    return productWalkFails(c, CADR(e), power) || negatedWalkFails(c, CADDR(e), right);
}

// difference_terms() of R/sbml-build.R: whether it finds two terms, and for
// each whether the product walk certainly stops on it (then the law is no
// pair of mass-action reactions)
bool differenceTerms(const Context& c, SEXP e, int power, bool& forwardFails, bool& reverseFails) {
    if (TYPEOF(e) != LANGSXP) return false;
    SEXP head = CAR(e);
    const int n = argumentCount(e);
    if (head == c.paren && n == 1) return differenceTerms(c, CADR(e), power, forwardFails, reverseFails);
    if (head == c.minus && n == 2) {
        forwardFails = productWalkFails(c, CADR(e), power);
        reverseFails = productWalkFails(c, CADDR(e), power);
        return true;
    }
    if (head == c.plus && n == 2) {
        if (negatedTerm(c, CADDR(e))) {
            forwardFails = productWalkFails(c, CADR(e), power);
            reverseFails = negatedWalkFails(c, CADDR(e), power);
            return true;
        }
        if (negatedTerm(c, CADR(e))) {
            forwardFails = productWalkFails(c, CADDR(e), power);
            reverseFails = negatedWalkFails(c, CADR(e), power);
            return true;
        }
        return false;
    }
    if ((head == c.times || head == c.divide) && n == 2) {
        // the other factor is carried into both terms
        if (differenceTerms(c, CADR(e), power, forwardFails, reverseFails)) {
            const bool other = productWalkFails(c, CADDR(e), head == c.divide ? -power : power);
            forwardFails = forwardFails || other;
            reverseFails = reverseFails || other;
            return true;
        }
        if (head == c.times && differenceTerms(c, CADDR(e), power, forwardFails, reverseFails)) {
            const bool other = productWalkFails(c, CADR(e), power);
            forwardFails = forwardFails || other;
            reverseFails = reverseFails || other;
            return true;
        }
    }
    return false;
}

// a custom propensity for certain: no mass-action law, and no difference of
// two mass-action laws
bool certainlyCustom(const Context& c, SEXP law) {
    if (!productWalkFails(c, law, 1)) return false;
    bool forwardFails = false, reverseFails = false;
    if (!differenceTerms(c, law, 1, forwardFails, reverseFails)) return true;
    return forwardFails || reverseFails;
}

// The law is written as it stands, without a copy: a compartment reads as
// the number of its size and a species whose molecules per unit are not 1 as
// the quotient (species / molecules per unit), as if they had been put in;
// the operands of sums and products that shallow_order() of R/sbml-math.R
// would exchange are noted in 'swapped'.

// the species whose molecules per unit are not 1 (read as a quotient)
inline bool scaledSpecies(const Context& c, SEXP e) {
    if (TYPEOF(e) != SYMSXP) return false;
    const SymbolInfo* s = lookup(c, e);
    return s->kind == 1 && s->value != 1;
}

inline bool isCompartment(const Context& c, SEXP e) {
    return TYPEOF(e) == SYMSXP && lookup(c, e)->kind == 3;
}

// shallow_order(): the stack depth the formula needs; exchanged operands noted
int shallowOrder(const Context& c, SEXP e, std::unordered_set<SEXP>& swapped) {
    if (scaledSpecies(c, e)) return 2;  // (s / n): its two operands
    if (TYPEOF(e) != LANGSXP || CDR(e) == R_NilValue) return 1;
    std::vector<int> needs;
    for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) needs.push_back(shallowOrder(c, CAR(part), swapped));
    SEXP head = CAR(e);
    if (needs.size() == 2 && (head == c.plus || head == c.times) && needs[1] > needs[0] && needs[1] > 4) {
        swapped.insert(e);
        std::swap(needs[0], needs[1]);
    }
    int most = 0;
    for (std::size_t i = 0; i < needs.size(); ++i) most = std::max(most, needs[i] + static_cast<int>(i));
    return most;
}

std::string numberText(double v) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%.15g", v);
    if (R_strtod(buffer, nullptr) != v) length = std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer, static_cast<std::size_t>(length));
}

inline int numberPrecedence(double v) { return !ISNAN(v) && v < 0 ? 5 : 10; }

// text_precedence() of R/sbml-math.R
int precedence(const Context& c, SEXP e) {
    if (isNumberScalar(e)) return numberPrecedence(numberOf(e));
    if (isCompartment(c, e)) return numberPrecedence(lookup(c, e)->value);
    if (scaledSpecies(c, e)) return 6;
    if (TYPEOF(e) != LANGSXP) return 10;
    SEXP head = CAR(e);
    const int n = argumentCount(e);
    if (head == c.paren && n == 1) return precedence(c, CADR(e));
    if (n == 1 && (head == c.minus || head == c.not_)) return 5;
    const char* op = CHAR(PRINTNAME(head));
    if (!std::strcmp(op, "||")) return 1;
    if (!std::strcmp(op, "&&")) return 2;
    for (const char* r : {"==", "!=", "<", ">", "<=", ">="}) {
        if (!std::strcmp(op, r)) return 3;
    }
    if (!std::strcmp(op, "+") || !std::strcmp(op, "-")) return 4;
    if (!std::strcmp(op, "*") || !std::strcmp(op, "/")) return 6;
    if (!std::strcmp(op, "%%") || !std::strcmp(op, "%/%")) return 7;
    if (!std::strcmp(op, "^")) return 8;
    if (!std::strcmp(op, "piecewise")) return 4;
    return 10;
}

bool isInfix(const char* op) {
    for (const char* r : {"+", "-", "*", "/", "^", "%%", "%/%", "==", "!=", "<", ">", "<=", ">=", "&&", "||"}) {
        if (!std::strcmp(op, r)) return true;
    }
    return false;
}

bool isArithmetic(const char* op) {
    for (const char* r : {"+", "-", "*", "/", "^", "%%", "%/%"}) {
        if (!std::strcmp(op, r)) return true;
    }
    return false;
}

// formula_text() of R/sbml-math.R (not 'native'); false where it finds a problem
class TextWriter {
public:
    TextWriter(const Context& c, const std::unordered_set<SEXP>& swapped, std::string& out)
        : c_(c), swapped_(swapped), out_(out) {}

    bool write(SEXP e) {
        if (TYPEOF(e) == LGLSXP && XLENGTH(e) == 1 && LOGICAL(e)[0] != NA_LOGICAL) {
            out_ += LOGICAL(e)[0] ? "1" : "0";
            return true;
        }
        if (isNumberScalar(e)) return number(numberOf(e));
        if (isCompartment(c_, e)) return number(lookup(c_, e)->value);
        if (scaledSpecies(c_, e)) {
            // (s / n): precedence 6, the species (10) and a positive number (10) unwrapped
            const double size = lookup(c_, e)->value;
            out_ += CHAR(PRINTNAME(e));
            out_ += '/';
            if (numberPrecedence(size) <= 6) {
                out_ += '(';
                if (!number(size)) return false;
                out_ += ')';
                return true;
            }
            return number(size);
        }
        if (TYPEOF(e) == SYMSXP) {
            out_ += CHAR(PRINTNAME(e));
            return true;
        }
        if (TYPEOF(e) != LANGSXP) return false;
        SEXP head = CAR(e);
        const int n = argumentCount(e);
        const char* op = CHAR(PRINTNAME(head));
        if (head == c_.piecewise) {
            if (n % 2 == 0 || c_.textFunctions.count("ifelse") == 0) return false;
            std::vector<SEXP> args;
            for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) args.push_back(CAR(part));
            return piecewise(args, 1);
        }
        const int p = precedence(c_, e);
        if (head == c_.paren) return n >= 1 && write(CADR(e));
        if (head == c_.time && n == 0) {
            out_ += 't';
            return true;
        }
        if (head == c_.unknown) return false;
        if (n == 1 && (head == c_.minus || head == c_.not_)) {
            out_ += op;
            return wrap(CADR(e), p, true);
        }
        if (n == 2 && isInfix(op)) {
            const char* sep = isArithmetic(op) ? "" : " ";
            const bool swap = swapped_.count(e) > 0;
            SEXP left = swap ? CADDR(e) : CADR(e);
            SEXP right = swap ? CADR(e) : CADDR(e);
            if (!wrap(left, p, head == c_.power)) return false;
            out_ += sep;
            out_ += op;
            out_ += sep;
            return wrap(right, p, true);
        }
        if (c_.textFunctions.count(op) == 0) return false;
        out_ += op;
        out_ += '(';
        bool first = true;
        for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) {
            if (!first) out_ += ", ";
            first = false;
            if (!write(CAR(part))) return false;
        }
        out_ += ')';
        return true;
    }

    // the operand 'a' of an operation of precedence p
    bool wrap(SEXP a, int p, bool tighter) { return wrapped(precedence(c_, a), p, tighter, [&] { return write(a); }); }

    template <class Write>
    bool wrapped(int q, int p, bool tighter, Write writeOperand) {
        const bool sign = q == 5 && (p == 3 || p == 4 || p == 6 || p == 7 || p == 8);
        const bool parenthesised = q < p || ((tighter || p == 3) && q <= p) || sign;
        if (parenthesised) out_ += '(';
        if (!writeOperand()) return false;
        if (parenthesised) out_ += ')';
        return true;
    }

    bool number(double v) {
        if (!std::isfinite(v)) return false;
        out_ += numberText(v);
        return true;
    }

private:
    // ifelse(c1, v1, ifelse(c2, v2, ... otherwise)), from the piece 'from'
    bool piecewise(const std::vector<SEXP>& args, int from) {
        const int n = static_cast<int>(args.size());
        if (from > (n - 1) / 2) return write(args[static_cast<std::size_t>(n - 1)]);
        out_ += "ifelse(";
        if (!write(args[static_cast<std::size_t>(2 * from - 1)])) return false;
        out_ += ", ";
        if (!write(args[static_cast<std::size_t>(2 * from - 2)])) return false;
        out_ += ", ";
        if (!piecewise(args, from + 1)) return false;
        out_ += ')';
        return true;
    }

    const Context& c_;
    const std::unordered_set<SEXP>& swapped_;
    std::string& out_;
};

}  // namespace sbml_custom_detail

extern "C" {

// The custom propensities of the kinetic laws of the list 'laws' (see above),
// NA for each law the R path must read.  'names', 'kinds' and 'values' give
// the kind of every name a law may use (1 species, 2 parameter, 3
// compartment, 0 one the bulk path cannot take) and the molecules per unit of
// a species or the size of a compartment (NA where there is none, or it is a
// formula); 'heads' the names of function definitions; 'functions' the
// functions propensities may call; 'unit' the molecules per unit of substance.
SEXP Vexmora2R_customPropensities(SEXP laws, SEXP names, SEXP kinds, SEXP values, SEXP heads, SEXP functions,
                                  SEXP unit) {
    VEXMORA_BEGIN_CALL
    using namespace sbml_custom_detail;
    Context c = makeContext(names, kinds, values, heads);
    for (R_xlen_t i = 0; i < XLENGTH(functions); ++i) c.textFunctions.insert(CHAR(STRING_ELT(functions, i)));
    const double molecules = Rf_asReal(unit);
    const R_xlen_t n = XLENGTH(laws);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    std::string text;
    std::unordered_set<SEXP> swapped;
    for (R_xlen_t i = 0; i < n; ++i) {
        SET_STRING_ELT(out, i, NA_STRING);
        SEXP law = VECTOR_ELT(laws, i);
        if (TYPEOF(law) != LANGSXP || !takeable(c, law) || !certainlyCustom(c, law)) {
            continue;
        }
        swapped.clear();
        const int needs = shallowOrder(c, law, swapped);
        text.clear();
        TextWriter writer(c, swapped, text);
        bool written;
        if (molecules == 1) {
            written = writer.write(law);
        } else if (needs > 4) {
            // (molecules * law), its operands exchanged as shallow_order() does
            written = writer.wrapped(precedence(c, law), 6, false, [&] { return writer.write(law); });
            text += '*';
            written = written && writer.wrapped(numberPrecedence(molecules), 6, true, [&] { return writer.number(molecules); });
        } else {
            written = writer.wrapped(numberPrecedence(molecules), 6, false, [&] { return writer.number(molecules); });
            text += '*';
            written = written && writer.wrapped(precedence(c, law), 6, true, [&] { return writer.write(law); });
        }
        if (written) SET_STRING_ELT(out, i, Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8));
        if (i % 1000 == 0) R_CheckUserInterrupt();
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Local parameters put into many kinetic laws at once, and the laws that are
// differences of two terms.

namespace sbml_local_detail {

// substitute_symbols() of R/sbml-math.R on a copy of the law: the symbols
// (not the heads of calls) of the local parameters become their numbers
SEXP putLocals(SEXP e, const std::unordered_map<SEXP, SEXP>& numbers) {
    if (TYPEOF(e) == SYMSXP) {
        auto it = numbers.find(e);
        return it == numbers.end() ? e : it->second;
    }
    if (TYPEOF(e) != LANGSXP) return e;
    for (SEXP part = CDR(e); part != R_NilValue; part = CDR(part)) SETCAR(part, putLocals(CAR(part), numbers));
    return e;
}

// negated() of R/sbml-build.R: the term without its sign, or nullptr
SEXP withoutSign(SEXP e) {
    SEXP paren = Rf_install("("), minus = Rf_install("-"), times = Rf_install("*"), divide = Rf_install("/");
    if (TYPEOF(e) == REALSXP && XLENGTH(e) == 1 && !ISNAN(REAL(e)[0]) && REAL(e)[0] < 0) {
        return Rf_ScalarReal(-REAL(e)[0]);
    }
    if (TYPEOF(e) == INTSXP && XLENGTH(e) == 1 && INTEGER(e)[0] != NA_INTEGER && INTEGER(e)[0] < 0) {
        return Rf_ScalarInteger(-INTEGER(e)[0]);
    }
    if (TYPEOF(e) != LANGSXP) return nullptr;
    SEXP head = CAR(e);
    const int n = Rf_length(e) - 1;
    if (head == paren && n == 1) return withoutSign(CADR(e));
    if (head == minus && n == 1) return CADR(e);
    if ((head == times || head == divide) && n == 2) {
        // a factor 1 left by the sign is dropped, as identical(x, 1) finds it
        auto one = [](SEXP x) { return TYPEOF(x) == REALSXP && XLENGTH(x) == 1 && REAL(x)[0] == 1 && ATTRIB(x) == R_NilValue; };
        SEXP left = withoutSign(CADR(e));
        if (left != nullptr) {
            if (one(left) && head == times) return CADDR(e);
            PROTECT(left);
            SEXP out = Rf_lang3(head, left, CADDR(e));
            UNPROTECT(1);
            return out;
        }
        SEXP right = withoutSign(CADDR(e));
        if (right != nullptr) {
            if (one(right)) return CADR(e);
            PROTECT(right);
            SEXP out = Rf_lang3(head, CADR(e), right);
            UNPROTECT(1);
            return out;
        }
    }
    return nullptr;
}

// difference_terms() of R/sbml-build.R: list(forward, reverse), or nullptr
SEXP termsOf(SEXP e) {
    if (TYPEOF(e) != LANGSXP) return nullptr;
    SEXP paren = Rf_install("("), minus = Rf_install("-"), plus = Rf_install("+"), times = Rf_install("*"),
         divide = Rf_install("/");
    SEXP head = CAR(e);
    const int n = Rf_length(e) - 1;
    auto pair = [](SEXP a, SEXP b) {
        PROTECT(a);
        PROTECT(b);
        SEXP out = Rf_allocVector(VECSXP, 2);
        SET_VECTOR_ELT(out, 0, a);
        SET_VECTOR_ELT(out, 1, b);
        UNPROTECT(2);
        return out;
    };
    if (head == paren && n == 1) return termsOf(CADR(e));
    if (head == minus && n == 2) return pair(CADR(e), CADDR(e));
    if (head == plus && n == 2) {
        SEXP right = withoutSign(CADDR(e));
        if (right != nullptr) return pair(CADR(e), right);
        SEXP left = withoutSign(CADR(e));
        if (left != nullptr) return pair(CADDR(e), left);
        return nullptr;
    }
    if ((head == times || head == divide) && n == 2) {
        // the other factor carried into both terms
        SEXP left = termsOf(CADR(e));
        if (left != nullptr) {
            PROTECT(left);
            for (int k = 0; k < 2; ++k) SET_VECTOR_ELT(left, k, Rf_lang3(head, VECTOR_ELT(left, k), CADDR(e)));
            UNPROTECT(1);
            return left;
        }
        if (head == times) {
            SEXP right = termsOf(CADDR(e));
            if (right != nullptr) {
                PROTECT(right);
                for (int k = 0; k < 2; ++k) SET_VECTOR_ELT(right, k, Rf_lang3(head, CADR(e), VECTOR_ELT(right, k)));
                UNPROTECT(1);
                return right;
            }
        }
    }
    return nullptr;
}

}  // namespace sbml_local_detail

extern "C" {

// The kinetic laws of the list 'laws' with the local parameters of each
// (the named numeric vectors of the list 'locals') put in as numbers, as
// sbml_reaction() puts them in; a law without locals is the same object.
// The first of two locals of one name is the one put in.
SEXP Vexmora2R_putLocals(SEXP laws, SEXP locals) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t n = XLENGTH(laws);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    std::unordered_map<SEXP, SEXP> numbers;
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP law = VECTOR_ELT(laws, i);
        SEXP values = VECTOR_ELT(locals, i);
        if (XLENGTH(values) == 0 || (TYPEOF(law) != SYMSXP && TYPEOF(law) != LANGSXP)) {
            SET_VECTOR_ELT(out, i, law);
            continue;
        }
        SEXP ids = Rf_getAttrib(values, R_NamesSymbol);
        SEXP kept = PROTECT(Rf_allocVector(VECSXP, XLENGTH(values)));
        numbers.clear();
        for (R_xlen_t k = 0; k < XLENGTH(values); ++k) {
            SEXP number = Rf_ScalarReal(REAL(values)[k]);
            SET_VECTOR_ELT(kept, k, number);
            numbers.emplace(Rf_installChar(STRING_ELT(ids, k)), number);
        }
        SEXP copy = PROTECT(Rf_duplicate(law));
        SET_VECTOR_ELT(out, i, sbml_local_detail::putLocals(copy, numbers));
        UNPROTECT(2);
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

// The two terms, as difference_terms() of R/sbml-build.R finds them, of each
// kinetic law of the list 'laws' that is certainly no mass-action law (the
// product walk of mass_action_reaction() stops on it) but such a difference,
// so that the pair of mass-action laws is all that is left to try; NULL for
// every other law.  The arguments after 'laws' as for
// Vexmora2R_customPropensities().
SEXP Vexmora2R_differenceLaws(SEXP laws, SEXP names, SEXP kinds, SEXP values, SEXP heads) {
    VEXMORA_BEGIN_CALL
    using namespace sbml_custom_detail;
    Context c = makeContext(names, kinds, values, heads);
    const R_xlen_t n = XLENGTH(laws);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP law = VECTOR_ELT(laws, i);
        bool forwardFails = false, reverseFails = false;
        if (TYPEOF(law) == LANGSXP && takeable(c, law) && productWalkFails(c, law, 1) &&
            differenceTerms(c, law, 1, forwardFails, reverseFails) && !forwardFails && !reverseFails) {
            SEXP terms = sbml_local_detail::termsOf(law);
            if (terms != nullptr) SET_VECTOR_ELT(out, i, terms);
        }
        if (i % 1000 == 0) R_CheckUserInterrupt();
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

}  // extern "C"
