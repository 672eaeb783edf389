// The reactions of a model held as columns: the R object of class
// "vx_reactions" that vx_model() makes (R/reactions.R), a list of
//   name                   character, one per reaction
//   rate                   character, the rate text; NA where a propensity replaces it
//   propensity             character, the propensity text; NA for mass action
//   species                character, the species the indices below refer to
//   reactant_start         integer, n + 1 offsets (0-based) into the two vectors below
//   reactant_species       integer, 1-based positions in `species`
//   reactant_coefficient   integer
//   product_start, product_species, product_coefficient   the same for the products
// The terms of reaction j on a side are start[j] .. start[j + 1] - 1, in the
// order they are written.  Nothing here allocates an R value or calls back
// into R; the views stay valid while the object is protected by the caller.
#ifndef VEXMORA_BINDING_REACTIONCOLUMNS_H
#define VEXMORA_BINDING_REACTIONCOLUMNS_H

#include <Rinternals.h>

#include <cstring>
#include <string>

namespace vexmora {
namespace binding {

inline bool isReactionColumns(SEXP x) { return TYPEOF(x) == VECSXP && Rf_inherits(x, "vx_reactions"); }

class ReactionColumns {
public:
    // Reads the columns of `x`; the text returned says what is wrong with
    // them, empty when they are sound.  Without `everyTerm` only the layout
    // is checked (types and lengths, in constant time), and rowProblem()
    // checks each reaction before it is read.
    std::string read(SEXP x, bool everyTerm = true) {
        if (!isReactionColumns(x)) return "the reactions are not of class vx_reactions";
        name = column(x, "name");
        rate = column(x, "rate");
        propensity = column(x, "propensity");
        species = column(x, "species");
        const char* sides[2] = {"reactant", "product"};
        for (int s = 0; s < 2; ++s) {
            const std::string side = sides[s];
            start[s] = column(x, (side + "_start").c_str());
            index[s] = column(x, (side + "_species").c_str());
            coefficient[s] = column(x, (side + "_coefficient").c_str());
        }
        if (TYPEOF(name) != STRSXP) return "the reaction names are not a character vector";
        n = XLENGTH(name);
        if (TYPEOF(rate) != STRSXP || XLENGTH(rate) != n) return "the rates are not one text per reaction";
        if (TYPEOF(propensity) != STRSXP || XLENGTH(propensity) != n)
            return "the propensities are not one text per reaction";
        if (TYPEOF(species) != STRSXP) return "the species of the reactions are not a character vector";
        const R_xlen_t ns = XLENGTH(species);
        for (int s = 0; s < 2; ++s) {
            const std::string side = sides[s];
            if (TYPEOF(start[s]) != INTSXP || XLENGTH(start[s]) != n + 1 || TYPEOF(index[s]) != INTSXP ||
                TYPEOF(coefficient[s]) != INTSXP || XLENGTH(index[s]) != XLENGTH(coefficient[s]))
                return "the " + side + " columns are not integer vectors of matching lengths";
            const int* st = INTEGER(start[s]);
            if (st[0] != 0 || st[n] != XLENGTH(index[s])) return "the " + side + " offsets do not cover the terms";
            if (!everyTerm) continue;
            for (R_xlen_t j = 0; j < n; ++j)
                if (st[j + 1] < st[j]) return "the " + side + " offsets decrease";
            const int* ix = INTEGER(index[s]);
            const int* cx = INTEGER(coefficient[s]);
            for (R_xlen_t k = 0; k < XLENGTH(index[s]); ++k) {
                if (ix[k] == NA_INTEGER || ix[k] < 1 || ix[k] > ns)
                    return "a " + side + " refers to a species that is not among the reactions' species";
                if (cx[k] == NA_INTEGER) return "a " + side + " coefficient is missing";
            }
        }
        return std::string();
    }

    // What is wrong with the terms of reaction j (0-based), empty when
    // nothing is.
    std::string rowProblem(R_xlen_t j) const {
        const char* sides[2] = {"reactant", "product"};
        for (int s = 0; s < 2; ++s) {
            const std::string side = sides[s];
            const int* st = INTEGER(start[s]);
            if (st[j] < 0 || st[j + 1] < st[j] || st[j + 1] > XLENGTH(index[s])) return "the " + side + " offsets decrease";
            for (R_xlen_t k = st[j]; k < st[j + 1]; ++k) {
                const int i = INTEGER(index[s])[k];
                if (i == NA_INTEGER || i < 1 || i > XLENGTH(species))
                    return "a " + side + " refers to a species that is not among the reactions' species";
                if (INTEGER(coefficient[s])[k] == NA_INTEGER) return "a " + side + " coefficient is missing";
            }
        }
        return std::string();
    }

    R_xlen_t size() const { return n; }
    // side 0: reactants, 1: products
    R_xlen_t begin(int side, R_xlen_t j) const { return INTEGER(start[side])[j]; }
    R_xlen_t end(int side, R_xlen_t j) const { return INTEGER(start[side])[j + 1]; }
    SEXP speciesName(int side, R_xlen_t k) const { return STRING_ELT(species, INTEGER(index[side])[k] - 1); }
    int coefficientOf(int side, R_xlen_t k) const { return INTEGER(coefficient[side])[k]; }

    SEXP name = R_NilValue, rate = R_NilValue, propensity = R_NilValue, species = R_NilValue;

private:
    static SEXP column(SEXP x, const char* key) {
        SEXP names = Rf_getAttrib(x, R_NamesSymbol);
        if (TYPEOF(names) != STRSXP) return R_NilValue;
        for (R_xlen_t i = 0; i < XLENGTH(names); ++i)
            if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) return VECTOR_ELT(x, i);
        return R_NilValue;
    }

    SEXP start[2] = {R_NilValue, R_NilValue};
    SEXP index[2] = {R_NilValue, R_NilValue};
    SEXP coefficient[2] = {R_NilValue, R_NilValue};
    R_xlen_t n = 0;
};

}  // namespace binding
}  // namespace vexmora

#endif
