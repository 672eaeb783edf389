// The compiled model products every solver consumes.  Indices: species s is
// the position of the species in the species list, reaction j the position of
// the reaction in the reactions list.
#ifndef VEXMORA_MODEL_MODELTYPES_H
#define VEXMORA_MODEL_MODELTYPES_H

#include <boost/numeric/ublas/matrix_sparse.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <boost/numeric/ublas/vector_sparse.hpp>

#include <cstddef>
#include <vector>

namespace vexmora {

namespace ublas = boost::numeric::ublas;

// Populations (whole numbers held as doubles), one entry per species.
typedef ublas::vector<double> PopulationVector;

// Row j: the net change of every species when reaction j fires once.
typedef std::vector<ublas::vector<double> > DenseStoichiometry;

// Row j stores an entry for every species reaction j names (a zero entry
// included, e.g. for a catalyst) and none for the others.
typedef std::vector<ublas::mapped_vector<double> > SparseStoichiometry;

// Reactions x species, compressed row-major, the same entries as the sparse rows.
typedef ublas::compressed_matrix<double, ublas::basic_row_major<std::size_t, std::ptrdiff_t>, 0,
                                 ublas::unbounded_array<std::size_t>, ublas::unbounded_array<double> >
    MatrixStoichiometry;

// Entry j: the reactions whose propensities change when reaction j fires,
// ascending, without duplicates.
typedef std::vector<std::vector<std::size_t> > DependencyGraph;

}  // namespace vexmora

#endif
