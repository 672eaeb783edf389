// R routines of vx_model() for large networks: every equation of a model read
// in one call (by the core's equation reader), and the reaction records and
// equations of the reactions held as columns built in one call.  All run on
// R's main thread.
#include "binding/RLists.h"
#include "binding/RPlatform.h"
#include "binding/ReactionColumns.h"

#include "vexmora/model/EquationReader.h"
#include "vexmora/model/NameIndex.h"

#include <R_ext/Utils.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vexmora::EquationReader;
using vexmora::EquationTerm;
using vexmora::binding::ReactionColumns;
using vexmora::binding::namedList;
using vexmora::binding::namesVector;

// A string of R (UTF-8, as the callers convert their texts) as a view.
std::string_view view(SEXP e) { return std::string_view(CHAR(e), static_cast<std::size_t>(LENGTH(e))); }

// the strings of a character vector as views (NA as an empty view)
std::vector<std::string_view> views(SEXP x) {
    std::vector<std::string_view> out(static_cast<std::size_t>(XLENGTH(x)));
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
        SEXP e = STRING_ELT(x, i);
        if (e != NA_STRING) out[static_cast<std::size_t>(i)] = view(e);
    }
    return out;
}

SEXP utf8String(std::string_view text) {
    return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

// The rows of a vx_reactions object at the 1-based positions `index`, as
// 0-based ones.  The layout and the terms of those rows are checked (a record
// read alone costs constant time); what is wrong goes to `problem`.
std::vector<R_xlen_t> checkedRows(ReactionColumns& columns, SEXP x, SEXP index, std::string& problem) {
    std::vector<R_xlen_t> out;
    problem = columns.read(x, false);
    if (!problem.empty()) return out;
    if (TYPEOF(index) != INTSXP) throw Rcpp::exception("reaction records: the positions must be integers", false);
    out.resize(static_cast<std::size_t>(XLENGTH(index)));
    for (R_xlen_t i = 0; i < XLENGTH(index); ++i) {
        const int j = INTEGER(index)[i];
        if (j == NA_INTEGER || j < 1 || j > columns.size())
            throw Rcpp::exception("reaction records: a position out of range", false);
        out[static_cast<std::size_t>(i)] = j - 1;
        problem = columns.rowProblem(j - 1);
        if (!problem.empty()) return out;
    }
    return out;
}

// The answer of a routine over columns that do not fit together:
// list(problem = text), which the R caller raises as a model error.
SEXP problemAnswer(const std::string& problem) {
    SEXP text = PROTECT(Rf_mkString(("reaction records: " + problem).c_str()));
    SEXP out = namedList({"problem"}, {text});
    UNPROTECT(1);
    return out;
}

// The equation of reaction j (0-based) into `out`: "2 A + B -> C", "0" for
// an empty side.
void writeEquation(const ReactionColumns& columns, R_xlen_t j, std::string& out) {
    out.clear();
    for (int side = 0; side < 2; ++side) {
        if (side == 1) out += " -> ";
        const R_xlen_t from = columns.begin(side, j), to = columns.end(side, j);
        if (from == to) out += '0';
        for (R_xlen_t k = from; k < to; ++k) {
            if (k > from) out += " + ";
            const int c = columns.coefficientOf(side, k);
            if (c != 1) {
                out += std::to_string(c);
                out += ' ';
            }
            SEXP s = columns.speciesName(side, k);
            out.append(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
        }
    }
}

}  // namespace

extern "C" {

// The host layout of a model's species or parameters: list(c(name, value),
// ...).
SEXP Vexmora2R_hostPairs(SEXP names, SEXP values) {
    VEXMORA_BEGIN_CALL
    if (TYPEOF(names) != STRSXP || TYPEOF(values) != STRSXP || XLENGTH(names) != XLENGTH(values))
        throw Rcpp::exception("host pairs: names and values must be character vectors of one length", false);
    const R_xlen_t n = XLENGTH(names);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP pair = Rf_allocVector(STRSXP, 2);
        SET_VECTOR_ELT(out, i, pair);
        SET_STRING_ELT(pair, 0, STRING_ELT(names, i));
        SET_STRING_ELT(pair, 1, STRING_ELT(values, i));
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

// Texts of finite numbers that read back to the same value: 15 significant
// digits where R reads them back as the number, else 17 (as sprintf() with
// "%.15g" and "%.17g" and R's own number reader, as.numeric(), give them).
SEXP Vexmora2R_numberTexts(SEXP x) {
    VEXMORA_BEGIN_CALL
    if (TYPEOF(x) != REALSXP) throw Rcpp::exception("numbers must be double", false);
    const R_xlen_t n = XLENGTH(x);
    const double* v = REAL(x);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) throw Rcpp::exception("numbers must be finite", false);
    }
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    char buffer[64];
    for (R_xlen_t i = 0; i < n; ++i) {
        // a run of one value (as rep(10, n) gives) takes its text once
        if (i > 0 && std::memcmp(&v[i], &v[i - 1], sizeof(double)) == 0) {
            SET_STRING_ELT(out, i, STRING_ELT(out, i - 1));
            continue;
        }
        int length = std::snprintf(buffer, sizeof buffer, "%.15g", v[i]);
        if (R_strtod(buffer, nullptr) != v[i]) length = std::snprintf(buffer, sizeof buffer, "%.17g", v[i]);
        SET_STRING_ELT(out, i, Rf_mkCharLen(buffer, length));
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}

// The entries of a matrix (numeric or logical) or of a list of columns (a
// data frame's) that are not zero, NA included, in column-major order:
// list(row, column, value), 1-based.
SEXP Vexmora2R_matrixEntries(SEXP x, SEXP nrow) {
    VEXMORA_BEGIN_CALL
    const R_xlen_t rows = static_cast<R_xlen_t>(Rf_asReal(nrow));
    std::vector<SEXP> columns;
    if (TYPEOF(x) == VECSXP) {
        for (R_xlen_t j = 0; j < XLENGTH(x); ++j) columns.push_back(VECTOR_ELT(x, j));
    } else {
        columns.push_back(x);
    }
    std::vector<int> row, column;
    std::vector<double> value;
    R_xlen_t offset = 0;  // columns of the matrix (or list) before the current vector
    for (SEXP v : columns) {
        const R_xlen_t n = XLENGTH(v);
        if (rows < 0 || (rows == 0 ? n != 0 : n % rows != 0) || (TYPEOF(x) == VECSXP && n != rows))
            throw Rcpp::exception("stoichiometry entries: columns of the wrong length", false);
        auto add = [&](R_xlen_t k, double e) {
            row.push_back(static_cast<int>(k % rows + 1));
            column.push_back(static_cast<int>(offset + k / rows + 1));
            value.push_back(e);
        };
        switch (TYPEOF(v)) {
        case REALSXP: {
            const double* p = REAL(v);
            for (R_xlen_t k = 0; k < n; ++k)
                if (p[k] != 0 || std::isnan(p[k])) add(k, p[k]);
            break;
        }
        case INTSXP:
        case LGLSXP: {
            const int* p = TYPEOF(v) == INTSXP ? INTEGER(v) : LOGICAL(v);
            for (R_xlen_t k = 0; k < n; ++k)
                if (p[k] != 0) add(k, p[k] == NA_INTEGER ? NA_REAL : static_cast<double>(p[k]));
            break;
        }
        default:
            throw Rcpp::exception("stoichiometry entries: a column that is not numeric", false);
        }
        offset += rows == 0 ? 0 : n / rows;
    }
    const R_xlen_t m = static_cast<R_xlen_t>(value.size());
    SEXP r = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP c = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP e = PROTECT(Rf_allocVector(REALSXP, m));
    if (m > 0) {
        std::memcpy(INTEGER(r), row.data(), sizeof(int) * row.size());
        std::memcpy(INTEGER(c), column.data(), sizeof(int) * column.size());
        std::memcpy(REAL(e), value.data(), sizeof(double) * value.size());
    }
    SEXP out = namedList({"row", "column", "value"}, {r, c, e});
    UNPROTECT(3);
    return out;
    VEXMORA_END_CALL
}

// Reads every equation against the declared species.  The result:
// list(status, reaction, species, coefficient, reactant): status per
// equation 0 (valid) or 1 (faulty: malformed, or naming a species that is not
// declared; parse_equation() gives the reason); the terms of the valid
// equations in order of reaction, reactants first, each side in the order its
// species first appear (reaction and species 1-based).  NA equations are
// faulty.  The texts are UTF-8.
SEXP Vexmora2R_parseEquations(SEXP equations, SEXP species) {
    VEXMORA_BEGIN_CALL
    if (TYPEOF(equations) != STRSXP || TYPEOF(species) != STRSXP)
        throw Rcpp::exception("equations and species must be character vectors", false);
    const std::vector<std::string_view> names = views(species);
    const vexmora::NameIndex index(names);
    EquationReader reader;
    const R_xlen_t n = XLENGTH(equations);
    std::vector<int> status(static_cast<std::size_t>(n));
    std::vector<int> reactionOf;
    reactionOf.reserve(static_cast<std::size_t>(2 * n));
    std::vector<EquationTerm> terms;
    terms.reserve(static_cast<std::size_t>(2 * n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP e = STRING_ELT(equations, i);
        const bool valid = e != NA_STRING && reader.read(view(e), terms);
        status[static_cast<std::size_t>(i)] = valid ? 0 : 1;
        if (valid) reactionOf.resize(terms.size(), static_cast<int>(i + 1));
    }
    // The species of all terms looked up after the reading.  Generated
    // networks name their species in order, so the species after the one
    // named two terms before is tried first (the next site of a lattice, the
    // next pair of an isomerisation); while such guesses fail, the slots of
    // the names a few terms ahead are fetched early.  An equation that names
    // a species that is not declared is faulty, and its terms are dropped.
    std::vector<int> speciesOf(terms.size());
    constexpr std::size_t ahead = 16;
    bool guessing = true;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        if (!guessing && k + ahead < terms.size()) index.prefetch(terms[k + ahead].species);
        const long guess = k >= 2 && speciesOf[k - 2] > 0 ? speciesOf[k - 2] : -1;
        const long at = index.find(terms[k].species, guess);
        guessing = at >= 0 && at == guess;
        if (at < 0) status[static_cast<std::size_t>(reactionOf[k] - 1)] = 1;
        speciesOf[k] = static_cast<int>(at) + 1;
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        if (status[static_cast<std::size_t>(reactionOf[k] - 1)] != 0) continue;
        terms[kept] = terms[k];
        reactionOf[kept] = reactionOf[k];
        speciesOf[kept] = speciesOf[k];
        ++kept;
    }
    terms.resize(kept);
    const R_xlen_t m = static_cast<R_xlen_t>(terms.size());
    SEXP st = PROTECT(Rf_allocVector(INTSXP, n));
    if (n > 0) std::memcpy(INTEGER(st), status.data(), sizeof(int) * status.size());
    SEXP reaction = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP sp = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP coefficient = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP reactant = PROTECT(Rf_allocVector(LGLSXP, m));
    for (R_xlen_t k = 0; k < m; ++k) {
        const EquationTerm& t = terms[static_cast<std::size_t>(k)];
        INTEGER(reaction)[k] = reactionOf[static_cast<std::size_t>(k)];
        INTEGER(sp)[k] = speciesOf[static_cast<std::size_t>(k)];
        INTEGER(coefficient)[k] = t.coefficient;
        LOGICAL(reactant)[k] = t.reactant ? TRUE : FALSE;
    }
    SEXP out = namedList({"status", "reaction", "species", "coefficient", "reactant"},
                          {st, reaction, sp, coefficient, reactant});
    UNPROTECT(5);
    return out;
    VEXMORA_END_CALL
}

// Reads one equation (a UTF-8 text) on its own: list(reactants, products),
// integer coefficients named by species in the order they first appear
// (integer(0) for an empty side), or, when it cannot be read, the reason as a
// single string.
SEXP Vexmora2R_parseEquation(SEXP equation) {
    VEXMORA_BEGIN_CALL
    if (TYPEOF(equation) != STRSXP || XLENGTH(equation) != 1 || STRING_ELT(equation, 0) == NA_STRING)
        throw Rcpp::exception("an equation must be a single character string", false);
    EquationReader reader;
    std::vector<EquationTerm> terms;
    if (!reader.read(view(STRING_ELT(equation, 0)), terms)) {
        SEXP out = PROTECT(Rf_allocVector(STRSXP, 1));
        SET_STRING_ELT(out, 0, utf8String(reader.message()));
        UNPROTECT(1);
        return out;
    }
    SEXP sides[2];
    for (int side = 0; side < 2; ++side) {
        R_xlen_t count = 0;
        for (const EquationTerm& t : terms) count += t.reactant == (side == 0);
        sides[side] = PROTECT(Rf_allocVector(INTSXP, count));
        SEXP nm = PROTECT(Rf_allocVector(STRSXP, count));
        R_xlen_t k = 0;
        for (const EquationTerm& t : terms) {
            if (t.reactant != (side == 0)) continue;
            INTEGER(sides[side])[k] = t.coefficient;
            SET_STRING_ELT(nm, k++, utf8String(t.species));
        }
        if (count > 0) Rf_setAttrib(sides[side], R_NamesSymbol, nm);
        UNPROTECT(1);
    }
    SEXP out = namedList({"reactants", "products"}, {sides[0], sides[1]});
    UNPROTECT(2);
    return out;
    VEXMORA_END_CALL
}

// The reaction records of the reactions held as columns (an object of class
// "vx_reactions", see binding/ReactionColumns.h) at the 1-based positions
// `index`: one list(name, equation, rate, reactants, products) per reaction,
// with a sixth element propensity where the reaction has one.  reactants and
// products are integer coefficients named by species (integer(0) for an
// empty side); the equation is written from them ("2 A + B -> C", "0" for an
// empty side).  list(problem = text) where the columns do not fit
// together.
SEXP Vexmora2R_reactionRecords(SEXP x, SEXP index) {
    VEXMORA_BEGIN_CALL
    ReactionColumns columns;
    std::string problem;
    const std::vector<R_xlen_t> rows = checkedRows(columns, x, index, problem);
    if (!problem.empty()) return problemAnswer(problem);
    const R_xlen_t n = static_cast<R_xlen_t>(rows.size());
    // every record shares one of two names vectors: R copies a shared
    // attribute before changing it
    SEXP plain = PROTECT(namesVector({"name", "equation", "rate", "reactants", "products"}));
    SEXP withPropensity = PROTECT(namesVector({"name", "equation", "rate", "reactants", "products", "propensity"}));
    MARK_NOT_MUTABLE(plain);
    MARK_NOT_MUTABLE(withPropensity);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    std::string equation;
    for (R_xlen_t i = 0; i < n; ++i) {
        const R_xlen_t j = rows[static_cast<std::size_t>(i)];
        const bool custom = STRING_ELT(columns.propensity, j) != NA_STRING;
        SEXP record = Rf_allocVector(VECSXP, custom ? 6 : 5);
        SET_VECTOR_ELT(out, i, record);
        Rf_setAttrib(record, R_NamesSymbol, custom ? withPropensity : plain);
        SET_VECTOR_ELT(record, 0, Rf_ScalarString(STRING_ELT(columns.name, j)));
        for (int side = 0; side < 2; ++side) {
            const R_xlen_t from = columns.begin(side, j), to = columns.end(side, j);
            SEXP coefficients = Rf_allocVector(INTSXP, to - from);
            SET_VECTOR_ELT(record, 3 + side, coefficients);
            if (from == to) continue;
            SEXP nm = PROTECT(Rf_allocVector(STRSXP, to - from));
            for (R_xlen_t k = from; k < to; ++k) {
                INTEGER(coefficients)[k - from] = columns.coefficientOf(side, k);
                SET_STRING_ELT(nm, k - from, columns.speciesName(side, k));
            }
            Rf_setAttrib(coefficients, R_NamesSymbol, nm);
            UNPROTECT(1);
        }
        writeEquation(columns, j, equation);
        SET_VECTOR_ELT(record, 1, Rf_ScalarString(utf8String(equation)));
        SET_VECTOR_ELT(record, 2, Rf_ScalarString(STRING_ELT(columns.rate, j)));
        if (custom) SET_VECTOR_ELT(record, 5, Rf_ScalarString(STRING_ELT(columns.propensity, j)));
    }
    UNPROTECT(3);
    return out;
    VEXMORA_END_CALL
}

// The equations of the reactions held as columns at the 1-based positions
// `index`, written as Vexmora2R_reactionRecords() writes them;
// list(problem = text) where the columns do not fit together.
SEXP Vexmora2R_reactionEquations(SEXP x, SEXP index) {
    VEXMORA_BEGIN_CALL
    ReactionColumns columns;
    std::string problem;
    const std::vector<R_xlen_t> rows = checkedRows(columns, x, index, problem);
    if (!problem.empty()) return problemAnswer(problem);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(rows.size())));
    std::string equation;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        writeEquation(columns, rows[i], equation);
        SET_STRING_ELT(out, static_cast<R_xlen_t>(i), utf8String(equation));
    }
    UNPROTECT(1);
    return out;
    VEXMORA_END_CALL
}
}
