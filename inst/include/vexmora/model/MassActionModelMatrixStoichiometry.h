// Mass-action model whose stoichiometry is one compressed row-major matrix
// (reactions x species), as the tau-leaping solver needs it.  Reading,
// checking, the initial population and the propensities are those of every
// mass-action model (MassActionModelBase); only the stoichiometry and the
// dependency graph are written from the matrix.
#ifndef VEXMORA_MODEL_MASSACTIONMODELMATRIXSTOICHIOMETRY_H
#define VEXMORA_MODEL_MASSACTIONMODELMATRIXSTOICHIOMETRY_H

#include "vexmora/model/MassActionModel.h"

#include <cstddef>
#include <vector>

namespace vexmora {

template <typename PopulationVectorType, typename StoichiometryType, typename PropensitiesType,
          typename DependencyGraphType>
class MassActionModelMatrixStoichiometry
    : public MassActionModelBase<PopulationVectorType, PropensitiesType, DependencyGraphType> {
    typedef MassActionModelBase<PopulationVectorType, PropensitiesType, DependencyGraphType> Base;

public:
    typedef typename Base::Species Species;
    typedef typename Base::Reaction Reaction;
    typedef typename Base::SpeciesReference SpeciesReference;

    explicit MassActionModelMatrixStoichiometry(const ModelDescription& model) : Base(model) {}

    // Row i stores an element for every species reaction i names, holding its
    // net change (a species on both sides with equal coefficients keeps a
    // stored 0); repeated entries accumulate.
    StoichiometryType writeMatrixStoichiometry() const {
        const SparseStoichiometry rows = this->template buildStoichiometryRows<SparseStoichiometry>();
        std::size_t stored = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) stored += rows[i].nnz();
        StoichiometryType matrix(rows.size(), this->speciesList.size(), stored);
        // rows in order and each row's elements ascending: appending suffices
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (ublas::mapped_vector<double>::const_iterator it = rows[i].begin(); it != rows[i].end(); ++it)
                matrix.push_back(i, it.index(), *it);
        return matrix;
    }

    // The same lists as the dense and sparse models give, read from the
    // matrix's stored elements (an element not stored counts as 0).
    DependencyGraphType writeDependencyGraphMatrixStoichiometry() const {
        const StoichiometryType matrix = writeMatrixStoichiometry();
        std::vector<std::vector<std::size_t> > changed(this->reactionsList.size());
        for (typename StoichiometryType::const_iterator1 row = matrix.begin1(); row != matrix.end1(); ++row)
            for (typename StoichiometryType::const_iterator2 element = row.begin(); element != row.end(); ++element)
                if (*element != 0.0) changed[element.index1()].push_back(element.index2());
        return this->buildDependencyGraph(changed);
    }
};

}  // namespace vexmora

#endif
