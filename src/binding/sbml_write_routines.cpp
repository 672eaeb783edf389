// The MathML of the SBML writer (R/sbml-write.R): formulas of the expression
// language, parsed by R, written as the lines of <math> elements, many in one
// call.  The kinetic laws of a network of 100 000 reactions are written here
// in a fraction of a second; walked call by call in R they took most of the
// writer's time.
//
// A formula is first read from R's parsed form into a small tree (the
// parentheses dropped, the symbol t read as the SBML time where asked for);
// the tree is then written node by node.  Functions that MathML lacks are
// written as what they stand for: hill(x, K, n) as x^n/(K^n + x^n),
// mm(x, K) as x/(K + x), round(x) as floor(x + 0.5), sqrt(x) as <root>,
// ifelse() as <piecewise> (nested ones as its further pieces), and the draws
// as the csymbols of the distrib package.  A left-nested chain of
// sums or products is one n-ary <apply>.  A formula that cannot be written
// stops the call with the message why; nothing else is raised here.
#include "binding/RPlatform.h"
#include "binding/ReactionColumns.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {
namespace mathmlout {

struct Node {
    enum Kind { Logical, Number, Symbol, Time, Apply, Invalid };
    Kind kind = Invalid;
    bool truth = false;     // a logical's value
    bool integer = false;   // a number held by R as an integer
    double value = 0.0;     // a number's value
    std::string name;       // a symbol's name, the function of an apply, the message of an invalid node
    std::vector<Node> args; // the arguments of an apply

    static Node number(double v, bool isInteger = false) {
        Node n;
        n.kind = Number;
        n.value = v;
        n.integer = isInteger;
        return n;
    }
    static Node symbol(const std::string& s) {
        Node n;
        n.kind = Symbol;
        n.name = s;
        return n;
    }
    static Node apply(const std::string& op, std::vector<Node> args) {
        Node n;
        n.kind = Apply;
        n.name = op;
        n.args = std::move(args);
        return n;
    }
    static Node invalid(const std::string& message) {
        Node n;
        n.kind = Invalid;
        n.name = message;
        return n;
    }
};

const char* const kCannotWrite = "cannot write this expression as MathML";

std::string symbolName(SEXP s) { return Rf_translateCharUTF8(PRINTNAME(s)); }

// R's parsed form as a tree; what cannot be written becomes an invalid node,
// raised only when the writing reaches it (so that the first problem in
// writing order is the one reported).
Node readTree(SEXP e, bool timeIsT) {
    switch (TYPEOF(e)) {
        case LGLSXP:
            if (XLENGTH(e) == 1 && LOGICAL(e)[0] != NA_LOGICAL) {
                Node n;
                n.kind = Node::Logical;
                n.truth = LOGICAL(e)[0] != 0;
                return n;
            }
            return Node::invalid(kCannotWrite);
        case INTSXP:
            if (XLENGTH(e) == 1 && !Rf_isFactor(e)) {
                if (INTEGER(e)[0] == NA_INTEGER) return Node::invalid("cannot write NA as MathML");
                return Node::number(INTEGER(e)[0], true);
            }
            return Node::invalid(kCannotWrite);
        case REALSXP:
            if (XLENGTH(e) == 1) {
                if (std::isnan(REAL(e)[0])) return Node::invalid("cannot write NA or NaN as MathML");
                return Node::number(REAL(e)[0]);
            }
            return Node::invalid(kCannotWrite);
        case SYMSXP: {
            std::string name = symbolName(e);
            if (timeIsT && name == "t") {
                Node n;
                n.kind = Node::Time;
                return n;
            }
            return Node::symbol(name);
        }
        case LANGSXP: {
            SEXP head = CAR(e);
            if (TYPEOF(head) != SYMSXP) return Node::invalid(kCannotWrite);
            std::string op = symbolName(head);
            if (op == "(" && CDR(e) != R_NilValue) return readTree(CADR(e), timeIsT);
            std::vector<Node> args;
            for (SEXP a = CDR(e); a != R_NilValue; a = CDR(a)) args.push_back(readTree(CAR(a), timeIsT));
            return Node::apply(op, std::move(args));
        }
        default:
            return Node::invalid(kCannotWrite);
    }
}

// The symbols a formula reads, each once, in the order R's all.vars() gives
// them (function names are no symbols).
void collectSymbols(const Node& n, std::vector<std::string>& out, std::unordered_set<std::string>& seen) {
    if (n.kind == Node::Symbol) {
        if (seen.insert(n.name).second) out.push_back(n.name);
    } else if (n.kind == Node::Apply) {
        for (const Node& a : n.args) collectSymbols(a, out, seen);
    }
}

// The text of a finite number that reads back to it: 15 significant digits
// where they suffice, else 17 (as the package's number texts are).
std::string numberText(double v) {
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%.15g", v);
    if (R_strtod(buffer, nullptr) != v) length = std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer, static_cast<std::size_t>(length));
}

void escapeInto(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

const char* mathmlHead(const std::string& op) {
    static const char* const table[][2] = {
        {"+", "plus"},   {"-", "minus"},   {"*", "times"},    {"/", "divide"},   {"^", "power"},
        {"pow", "power"}, {"%%", "rem"},   {"exp", "exp"},    {"log", "ln"},     {"log10", "log"},
        {"abs", "abs"},  {"floor", "floor"}, {"ceiling", "ceiling"}, {"min", "min"}, {"max", "max"},
        {"==", "eq"},    {"!=", "neq"},    {"<", "lt"},       {">", "gt"},       {"<=", "leq"},
        {">=", "geq"},   {"&&", "and"},    {"||", "or"},      {"!", "not"},      {"%/%", "quotient"},
        {"factorial", "factorial"}, {"sin", "sin"}, {"cos", "cos"}, {"tan", "tan"}, {"asin", "arcsin"},
        {"acos", "arccos"}, {"atan", "arctan"}, {"sinh", "sinh"}, {"cosh", "cosh"}, {"tanh", "tanh"}};
    for (const auto& entry : table)
        if (op == entry[0]) return entry[1];
    return nullptr;
}

struct WriteError {
    std::string message;
};

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void math(const Node& n, int indent) {
        line(indent);
        out_ += "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";
        node(n, indent + 2);
        line(indent);
        out_ += "</math>";
    }

private:
    // starts a line, indented; the first line of a text has no line break before it
    void line(int indent) {
        if (!out_.empty()) out_ += '\n';
        out_.append(static_cast<std::size_t>(indent), ' ');
    }

    void applyOpen(int indent) {
        line(indent);
        out_ += "<apply>";
    }
    void applyClose(int indent) {
        line(indent);
        out_ += "</apply>";
    }

    void node(const Node& n, int indent) {
        switch (n.kind) {
            case Node::Invalid: throw WriteError{n.name};
            case Node::Logical:
                line(indent);
                out_ += n.truth ? "<true/>" : "<false/>";
                return;
            case Node::Number: {
                line(indent);
                const double v = n.value;
                if (std::isfinite(v) && v == std::round(v) && std::fabs(v) < 2147483648.0) {
                    out_ += "<cn type=\"integer\"> ";
                } else {
                    out_ += "<cn> ";
                }
                out_ += numberText(v);
                out_ += " </cn>";
                return;
            }
            case Node::Symbol:
                line(indent);
                out_ += "<ci> ";
                escapeInto(out_, n.name);
                out_ += " </ci>";
                return;
            case Node::Time:
                time(indent);
                return;
            case Node::Apply:
                call(n, indent);
                return;
        }
    }

    void time(int indent) {
        line(indent);
        out_ += "<csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/time\"> t </csymbol>";
    }

    void call(const Node& n, int indent) {
        const std::string& op = n.name;
        const std::vector<Node>& a = n.args;
        if (op == ".sbml_time") return time(indent);
        if (op == "hill" && a.size() == 3) {
            // x^n/(K^n + x^n)
            Node xn = Node::apply("^", {a[0], a[2]});
            return node(Node::apply("/", {xn, Node::apply("+", {Node::apply("^", {a[1], a[2]}), xn})}), indent);
        }
        if (isDraw(op)) return draw(op, a, indent);
        // R's round() as floor(x + 1/2), which differs from it only at halves
        if (op == "round" && a.size() == 1) {
            return node(Node::apply("floor", {Node::apply("+", {a[0], Node::number(0.5)})}), indent);
        }
        if (op == "mm" && a.size() == 2) return node(Node::apply("/", {a[0], Node::apply("+", {a[1], a[0]})}), indent);
        if (op == "ifelse" && a.size() == 3) return piecewise(n, indent);
        if (op == "log" && a.size() == 2) return logarithm(a[0], a[1], indent);
        const char* head = op == "sqrt" && a.size() == 1 ? "root" : mathmlHead(op);
        if (head == nullptr) throw WriteError{"cannot write the function '" + op + "' as MathML"};
        applyOpen(indent);
        line(indent + 2);
        out_ += '<';
        out_ += head;
        out_ += "/>";
        if ((op == "+" || op == "*") && a.size() == 2) {
            // a left-nested chain of sums or products is one n-ary apply
            std::vector<const Node*> chain{&a[1]};
            const Node* left = &a[0];
            while (left->kind == Node::Apply && left->name == op && left->args.size() == 2) {
                chain.push_back(&left->args[1]);
                left = &left->args[0];
            }
            chain.push_back(left);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) node(**it, indent + 2);
        } else {
            for (const Node& x : a) node(x, indent + 2);
        }
        applyClose(indent);
    }

    // log(x, base): MathML's <ln/> takes one argument, so a logarithm to a
    // base is <log/> with the base as its <logbase> qualifier
    void logarithm(const Node& x, const Node& base, int indent) {
        applyOpen(indent);
        line(indent + 2);
        out_ += "<log/>";
        line(indent + 2);
        out_ += "<logbase>";
        node(base, indent + 4);
        line(indent + 2);
        out_ += "</logbase>";
        node(x, indent + 2);
        applyClose(indent);
    }

    // ifelse(c1, v1, ifelse(c2, v2, otherwise)) as one <piecewise> of a
    // <piece> per condition and the <otherwise>
    void piecewise(const Node& n, int indent) {
        line(indent);
        out_ += "<piecewise>";
        const Node* rest = &n;
        while (rest->kind == Node::Apply && rest->name == "ifelse" && rest->args.size() == 3) {
            line(indent + 2);
            out_ += "<piece>";
            node(rest->args[1], indent + 4);
            node(rest->args[0], indent + 4);
            line(indent + 2);
            out_ += "</piece>";
            rest = &rest->args[2];
        }
        line(indent + 2);
        out_ += "<otherwise>";
        node(*rest, indent + 4);
        line(indent + 2);
        out_ += "</otherwise>";
        line(indent);
        out_ += "</piecewise>";
    }

    static bool isDraw(const std::string& op) {
        static const char* const draws[] = {"rnorm", "runif", "rexp", "rgamma", "rbeta", "rpois", "rbinom"};
        for (const char* d : draws)
            if (op == d) return true;
        return false;
    }

    // 1/x, written as y where x is 1/y (a rate read back from distrib's scale)
    static Node reciprocal(const Node& x) {
        if (x.kind == Node::Apply && x.name == "/" && x.args.size() == 2 && x.args[0].kind == Node::Number &&
            !x.args[0].integer && x.args[0].value == 1.0)
            return x.args[1];
        return Node::apply("/", {Node::number(1.0), x});
    }

    // The language's draws as distrib's distributions, with R's defaults for
    // the arguments left out.
    void draw(const std::string& op, const std::vector<Node>& a, int indent) {
        auto argument = [&](std::size_t i, double fallback) { return i < a.size() ? a[i] : Node::number(fallback); };
        auto needs = [&](std::size_t count) {
            if (a.size() < count)
                throw WriteError{"cannot write " + op + "() with " + std::to_string(a.size()) + " argument" +
                                 (a.size() == 1 ? "" : "s") + " as MathML"};
        };
        std::string kind;
        std::vector<Node> args;
        if (op == "rnorm" || op == "runif") {
            kind = op == "rnorm" ? "normal" : "uniform";
            args = {argument(0, 0.0), argument(1, 1.0)};
        } else if (op == "rexp") {
            kind = "exponential";
            args = {argument(0, 1.0)};
        } else if (op == "rgamma") {
            needs(1);
            kind = "gamma";
            args = {a[0], reciprocal(argument(1, 1.0))};
        } else if (op == "rpois") {
            needs(1);
            kind = "poisson";
            args = {a[0]};
        } else if (op == "rbinom") {
            needs(2);
            kind = "binomial";
            args = {a[0], a[1]};
        } else {
            throw WriteError{"cannot write " + op + "(), which the SBML distrib package has no distribution for"};
        }
        applyOpen(indent);
        line(indent + 2);
        out_ += "<csymbol encoding=\"text\" definitionURL=\"http://www.sbml.org/sbml/symbols/distrib/";
        out_ += kind + "\"> " + kind + " </csymbol>";
        for (const Node& x : args) node(x, indent + 2);
        applyClose(indent);
    }

    std::string& out_;
};

// rate * the number of combinations of the reactants:
// rate * A * (A - 1) / 2 for 2 A (the factors of each species in order)
Node massActionLaw(Node rate, const vexmora::binding::ReactionColumns& columns, R_xlen_t j) {
    Node law = std::move(rate);
    double denominator = 1.0;
    std::unordered_set<std::string> done;
    for (R_xlen_t k = columns.begin(0, j); k < columns.end(0, j); ++k) {
        const std::string s = Rf_translateCharUTF8(columns.speciesName(0, k));
        // a species named twice counts with the coefficient of its first term, twice
        int m = columns.coefficientOf(0, k);
        for (R_xlen_t first = columns.begin(0, j); first < k; ++first) {
            if (s == Rf_translateCharUTF8(columns.speciesName(0, first))) {
                m = columns.coefficientOf(0, first);
                break;
            }
        }
        for (int i = 0; i < m; ++i) {
            law = Node::apply("*", {std::move(law), i == 0 ? Node::symbol(s)
                                                          : Node::apply("-", {Node::symbol(s), Node::number(i, true)})});
        }
        double f = 1.0;
        for (int i = 2; i <= m; ++i) f *= i;
        denominator *= f;
    }
    if (denominator != 1.0) law = Node::apply("/", {std::move(law), Node::number(denominator)});
    return law;
}

// The <reaction> element of reaction j (0-based) with the SBML id 'id', its
// modifiers [first, last) and its law's <math> text, in the writer's
// indentation.
template <typename It>
void reactionElement(std::string& out, const vexmora::binding::ReactionColumns& columns, R_xlen_t j,
                     const std::string& id, It first, It last, const std::string& law) {
    const std::string name = Rf_translateCharUTF8(STRING_ELT(columns.name, j));
    const bool renamed = id != name;
    out.assign("      <reaction id=\"");
    escapeInto(out, id);
    out += "\" reversible=\"false\"";
    if (renamed) {
        // the reaction's own name comes back from the annotation
        out += " name=\"";
        escapeInto(out, name);
        out += '"';
    }
    out += '>';
    if (renamed) {
        out += "\n        <annotation>\n          <reaction xmlns=\"urn:vexmora2r:run\" name=\"";
        escapeInto(out, name);
        out += "\"/>\n        </annotation>";
    }
    const char* lists[2] = {"listOfReactants", "listOfProducts"};
    for (int side = 0; side < 2; ++side) {
        if (columns.begin(side, j) == columns.end(side, j)) continue;
        out += "\n        <";
        out += lists[side];
        out += '>';
        for (R_xlen_t k = columns.begin(side, j); k < columns.end(side, j); ++k) {
            out += "\n          <speciesReference species=\"";
            escapeInto(out, Rf_translateCharUTF8(columns.speciesName(side, k)));
            out += "\" stoichiometry=\"";
            out += std::to_string(columns.coefficientOf(side, k));
            out += "\" constant=\"true\"/>";
        }
        out += "\n        </";
        out += lists[side];
        out += '>';
    }
    if (first != last) {
        out += "\n        <listOfModifiers>";
        for (It m = first; m != last; ++m) {
            out += "\n          <modifierSpeciesReference species=\"";
            escapeInto(out, *m);
            out += "\"/>";
        }
        out += "\n        </listOfModifiers>";
    }
    out += "\n        <kineticLaw>\n";
    out += law;
    out += "\n        </kineticLaw>\n      </reaction>";
}

}  // namespace mathmlout
}  // namespace

// The <math> elements of the formulas 'formulas' (a list of R's parsed
// forms), each indented by 'indent' spaces, as one text per formula with its
// lines joined by line breaks.  'time' (one per formula, or one for all) says
// whether the symbol t is the SBML time.  With 'reactions' (the columns of a
// model's reactions) and 'at' (the 1-based reaction of each formula), the
// formulas are kinetic laws: where 'mass' is TRUE the formula is the rate of a
// mass-action reaction and its law is the rate times the combinations of the
// reactants; the modifiers of each law are the species among 'species' that
// it reads and that are none of the reaction's reactants and products.
//
// Returns list(text, modifiers (all laws' in order), modifier_count (one per
// formula), problem_at, problem): problem_at is 0 when every formula was
// written, else the 1-based position of the first that could not be, and
// problem the message why (NA for a formula given as NULL, one R could not
// read); the texts after it are empty.
//
// With 'ids' as well (the SBML id of each formula's reaction), each text is
// the whole <reaction> element of its reaction: its name where the id
// differs from it (in an annotation too), its reactants, products and
// modifiers, and the law.
extern "C" SEXP Vexmora2R_mathmlTexts(SEXP formulas, SEXP indent, SEXP time, SEXP reactions, SEXP at, SEXP mass,
                                      SEXP species, SEXP ids) {
    VEXMORA_BEGIN_CALL
    using namespace mathmlout;
    if (TYPEOF(formulas) != VECSXP) throw Rcpp::exception("MathML: the formulas must be a list", false);
    const R_xlen_t n = XLENGTH(formulas);
    const int pad = Rf_asInteger(indent);
    if (pad == NA_INTEGER || pad < 0) throw Rcpp::exception("MathML: the indentation must be a count", false);
    if (TYPEOF(time) != LGLSXP || (XLENGTH(time) != 1 && XLENGTH(time) != n))
        throw Rcpp::exception("MathML: 'time' must be one logical per formula", false);
    const bool laws = reactions != R_NilValue;
    vexmora::binding::ReactionColumns columns;
    std::unordered_set<std::string> speciesNames;
    if (laws) {
        const std::string problem = columns.read(reactions, false);
        if (!problem.empty()) throw Rcpp::exception(("MathML: " + problem).c_str(), false);
        if (TYPEOF(at) != INTSXP || XLENGTH(at) != n || TYPEOF(mass) != LGLSXP || XLENGTH(mass) != n ||
            TYPEOF(species) != STRSXP)
            throw Rcpp::exception("MathML: 'at', 'mass' and 'species' must go with the formulas", false);
        for (R_xlen_t i = 0; i < XLENGTH(species); ++i) speciesNames.insert(Rf_translateCharUTF8(STRING_ELT(species, i)));
    }
    const bool elements = laws && ids != R_NilValue;
    if (elements && (TYPEOF(ids) != STRSXP || XLENGTH(ids) != n))
        throw Rcpp::exception("MathML: 'ids' must be one text per formula", false);

    SEXP text = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP counts = PROTECT(Rf_allocVector(INTSXP, n));
    std::fill(INTEGER(counts), INTEGER(counts) + n, 0);
    std::vector<std::string> modifiers;
    R_xlen_t problemAt = 0;
    SEXP problem = PROTECT(Rf_ScalarString(NA_STRING));
    std::string out, element;
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::size_t modifiersBefore = modifiers.size();
        SEXP f = VECTOR_ELT(formulas, i);
        if (f == R_NilValue) {
            problemAt = i + 1;
            break;
        }
        const bool timeIsT = LOGICAL(time)[XLENGTH(time) == 1 ? 0 : i] == TRUE;
        Node tree = readTree(f, timeIsT);
        if (laws) {
            const int j = INTEGER(at)[i];
            if (j == NA_INTEGER || j < 1 || j > columns.size())
                throw Rcpp::exception("MathML: a law refers to no reaction", false);
            const std::string rowProblem = columns.rowProblem(j - 1);
            if (!rowProblem.empty()) throw Rcpp::exception(("MathML: " + rowProblem).c_str(), false);
            if (LOGICAL(mass)[i] == TRUE) tree = massActionLaw(std::move(tree), columns, j - 1);
            // the species the law reads without the reaction changing them
            std::vector<std::string> symbols;
            std::unordered_set<std::string> seen;
            collectSymbols(tree, symbols, seen);
            std::unordered_set<std::string> changed;
            for (int side = 0; side < 2; ++side)
                for (R_xlen_t k = columns.begin(side, j - 1); k < columns.end(side, j - 1); ++k)
                    changed.insert(Rf_translateCharUTF8(columns.speciesName(side, k)));
            for (const std::string& s : symbols) {
                if (speciesNames.count(s) && !changed.count(s)) {
                    modifiers.push_back(s);
                    ++INTEGER(counts)[i];
                }
            }
        }
        out.clear();
        try {
            Writer(out).math(tree, pad);
        } catch (const WriteError& error) {
            problemAt = i + 1;
            SET_STRING_ELT(problem, 0, Rf_mkCharCE(error.message.c_str(), CE_UTF8));
            break;
        }
        if (elements) {
            reactionElement(element, columns, INTEGER(at)[i] - 1, Rf_translateCharUTF8(STRING_ELT(ids, i)),
                            modifiers.begin() + static_cast<std::ptrdiff_t>(modifiersBefore), modifiers.end(), out);
            SET_STRING_ELT(text, i, Rf_mkCharLenCE(element.data(), static_cast<int>(element.size()), CE_UTF8));
        } else {
            SET_STRING_ELT(text, i, Rf_mkCharLenCE(out.data(), static_cast<int>(out.size()), CE_UTF8));
        }
    }
    SEXP modifierNames = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(modifiers.size())));
    for (std::size_t k = 0; k < modifiers.size(); ++k)
        SET_STRING_ELT(modifierNames, static_cast<R_xlen_t>(k), Rf_mkCharCE(modifiers[k].c_str(), CE_UTF8));
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
    const char* keys[5] = {"text", "modifiers", "modifier_count", "problem_at", "problem"};
    for (int k = 0; k < 5; ++k) SET_STRING_ELT(names, k, Rf_mkChar(keys[k]));
    SET_VECTOR_ELT(result, 0, text);
    SET_VECTOR_ELT(result, 1, modifierNames);
    SET_VECTOR_ELT(result, 2, counts);
    SET_VECTOR_ELT(result, 3, Rf_ScalarInteger(static_cast<int>(problemAt)));
    SET_VECTOR_ELT(result, 4, problem);
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(6);
    return result;
    VEXMORA_END_CALL
}
