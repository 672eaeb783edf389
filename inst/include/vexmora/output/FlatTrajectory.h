// The events of a single trajectory in two flat arrays (the times, and the
// populations of all species one event after the other), filled by the
// solver's simulateSingle and written as the single-trajectory file.
//
// A vector of (time, population vector) pairs would hold one heap block per
// event: growing it copies every block, and freeing it after a run stopped
// at its time limit or by an interrupt took seconds for long runs, past the
// limit.  The flat arrays grow by plain copies and are freed at once.
#ifndef VEXMORA_OUTPUT_FLATTRAJECTORY_H
#define VEXMORA_OUTPUT_FLATTRAJECTORY_H

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

#include "vexmora/output/TabRows.h"

namespace vexmora {

class FlatTrajectory {
public:
    template <typename PairType>
    void push_back(const PairType& event) {
        times.push_back(event.first);
        species = event.second.size();
        for (std::size_t s = 0; s < species; ++s) values.push_back(event.second[s]);
    }

    // The data lines of the file: the time column with the precision in
    // force (the stream default on the first line), then the populations with
    // 8 significant digits, which stay set for the lines after.
    void write(std::ostream& out) const {
        writeDataLines(out, times.size(), species, true, 8, [this](std::size_t i) { return times[i]; },
                       [this](std::size_t i, std::size_t s) { return values[i * species + s]; });
    }

private:
    std::vector<double> times;
    std::vector<double> values;
    std::size_t species = 0;
};

}  // namespace vexmora

#endif
