// The drivers behind the three entry points, and the method choice.
#ifndef VEXMORA_BINDING_INTERFACES_H
#define VEXMORA_BINDING_INTERFACES_H

#include <Rcpp.h>

#include <string>

#include "vexmora/run/RunSettings.h"

std::string chooseMethod(int numberOfReactions, int realizations, int threads);

void ssaVexmora2RInterface(Rcpp::List model, const vexmora::RunSettings& settings);

// Runs one named method ("direct", "odm", "constant") with dense or sparse
// stoichiometry, announcing it; used by the driver and by the tests, which
// force methods the choice would not pick.
void runSsaMethod(const std::string& method, bool sparse, Rcpp::List& model,
                  const vexmora::RunSettings& settings);

void ssaSingleVexmora2RInterface(Rcpp::List model, std::string outputFile, double startTime, double endTime,
                                 unsigned int seed);

void tauLeapingVexmora2RInterface(Rcpp::List model, const vexmora::RunSettings& settings);

#endif
