// Helpers shared by the run drivers: model-list access, species labels, run
// setting checks, the split of realizations over workers.
#ifndef VEXMORA_HOST_DRIVERUTILITIES_H
#define VEXMORA_HOST_DRIVERUTILITIES_H

#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "host/Console.h"

namespace StandardDriverUtilities {

// unsigned decimal digits of n, as a default-formatted stream writes them
inline std::string size_t2string(std::size_t n) {
    std::ostringstream out;
    out << n;
    return out.str();
}

}  // namespace StandardDriverUtilities

// number of realizations worker threadID runs; lower-numbered workers take the remainder
inline int assignRealizations(int realizations, int threads, int threadID) {
    return realizations / threads + (threadID < realizations % threads ? 1 : 0);
}

// Element i of the host model list as a list (converted with as.list when it
// is not one).  The list must have its three elements: parameters, species,
// reactions.
inline Rcpp::List modelElement(Rcpp::List& model, int i) {
    return Rcpp::as<Rcpp::List>(static_cast<SEXP>(model[i]));
}

inline void checkModelList(const Rcpp::List& model, const char* caller) {
    if (model.size() < 3) {
        VEXMORA::console() << "Vexmora ERROR (" << caller
                           << "): the model list must have three elements (parameters, species, reactions), found "
                           << model.size() << "\n";
        VEXMORA::fatal();
    }
}

// The three elements of a host model list, each taken as a list, after the
// list itself has been checked.
struct HostModelLists {
    HostModelLists(Rcpp::List& model, const char* caller) {
        checkModelList(model, caller);
        parameters = modelElement(model, 0);
        species = modelElement(model, 1);
        reactions = modelElement(model, 2);
    }

    Rcpp::List parameters;
    Rcpp::List species;
    Rcpp::List reactions;
};

// Species names in species order: the first element of each species entry,
// taken as a character vector.
inline std::vector<std::string> getSpeciesList(Rcpp::List species) {
    std::vector<std::string> labels;
    labels.reserve(species.size());
    for (R_xlen_t i = 0; i < species.size(); ++i) {
        Rcpp::CharacterVector entry = Rcpp::as<Rcpp::CharacterVector>(static_cast<SEXP>(species[i]));
        if (entry.size() == 0) {
            VEXMORA::console() << "Vexmora ERROR (getSpeciesList): species entry " << (i + 1)
                               << " has no identifier\n";
            VEXMORA::fatal();
        }
        labels.push_back(Rcpp::as<std::string>(entry[0]));
    }
    return labels;
}

// The eleven arguments the two ensemble entry points share, converted with
// Rcpp's rules in argument order (a failed conversion raises before anything
// is printed or written).
struct EnsembleArguments {
    EnsembleArguments(SEXP model_, SEXP outputDir_, SEXP endTime_, SEXP realizations_, SEXP intervals_,
                      SEXP keepStats_, SEXP keepTrajectories_, SEXP keepHistograms_, SEXP bins_, SEXP seed_,
                      SEXP threads_)
        : model(Rcpp::as<Rcpp::List>(model_)), outputDir(Rcpp::as<std::string>(outputDir_)),
          endTime(Rcpp::as<double>(endTime_)), realizations(Rcpp::as<int>(realizations_)),
          intervals(Rcpp::as<int>(intervals_)), keepStats(Rcpp::as<bool>(keepStats_)),
          keepTrajectories(Rcpp::as<bool>(keepTrajectories_)), keepHistograms(Rcpp::as<bool>(keepHistograms_)),
          bins(Rcpp::as<int>(bins_)), seed(Rcpp::as<unsigned int>(seed_)), threads(Rcpp::as<int>(threads_)) {}

    Rcpp::List model;
    std::string outputDir;
    double endTime;
    int realizations;
    int intervals;
    bool keepStats;
    bool keepTrajectories;
    bool keepHistograms;
    int bins;
    unsigned int seed;
    int threads;
};

const int maximumThreads = 1024;

// Run settings that have no meaning are refused before any work is done.
inline void checkRunSettings(const char* caller, double endTime, int realizations, int intervals, int bins,
                             int threads) {
    const char* problem = nullptr;
    if (!std::isfinite(endTime)) problem = "endTime must be a finite number";
    else if (realizations < 0) problem = "realizations must not be negative";
    else if (intervals < 0) problem = "intervals must not be negative";
    else if (bins < 0) problem = "bins must not be negative";
    else if (threads < 0) problem = "threads must not be negative";
    // the OpenMP runtime ends the whole process when it cannot create a team
    else if (threads > maximumThreads) problem = "threads must not be more than 1024";
    if (problem != nullptr) {
        VEXMORA::console() << "Vexmora ERROR (" << caller << "): " << problem << "\n";
        VEXMORA::fatal();
    }
}

#endif
