// Reading reaction equations such as "2 S1 + S2 -> S3" for vx_model(), all
// equations of a model in one pass.  Plain C++ (no R API), called on R's main
// thread by the model routines.
//
// The language (the R function parse_equation() defines it, with the
// messages): exactly one "->" and no "<-"; each side is empty, "0", or terms
// joined by "+"; a term is a species name ([A-Za-z_][A-Za-z0-9_.]*),
// optionally preceded by a whole positive coefficient and spaces; species
// named twice on one side have their coefficients added; at least one side
// holds a species.
//
// This reader decides only whether an equation is valid and, if so, its
// terms; the messages of faulty equations come from R, which reads the first
// faulty one again.  Equations it cannot decide exactly as R does are marked
// Deferred and read by R: any character outside printable ASCII (R's readers
// treat tabs, line breaks and other white space in their own ways), and
// coefficients written with a decimal point or an exponent (R's number
// conversion decides whether they are whole).
#ifndef VEXMORA_BINDING_EQUATIONPARSER_H
#define VEXMORA_BINDING_EQUATIONPARSER_H

#include <cstddef>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexmora {
namespace binding {

enum class EquationStatus { Valid = 0, Faulty = 1, Deferred = 2 };

// One term of a parsed equation: species by its 0-based position among the
// declared species.
struct EquationTerm {
    int species;
    int coefficient;
    bool reactant;
};

// Declared species by name.  The views point into the caller's strings, which
// must outlive the index.
class SpeciesIndex {
public:
    explicit SpeciesIndex(const std::vector<std::string_view>& names) {
        index.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], static_cast<int>(i));
    }
    // -1 when no species has this name
    int find(std::string_view name) const {
        const auto it = index.find(name);
        return it == index.end() ? -1 : it->second;
    }

private:
    std::unordered_map<std::string_view, int> index;
};

class EquationParser {
public:
    EquationParser(const SpeciesIndex& species, std::size_t speciesCount)
        : species(species), slot(speciesCount, -1) {}

    // Parses one equation; on Valid its terms are appended to `terms`
    // (reactants first, each side in the order its species first appear),
    // otherwise `terms` is left as it was.  An undeclared species makes the
    // equation Faulty.
    EquationStatus parse(std::string_view text, std::vector<EquationTerm>& terms) {
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                return EquationStatus::Deferred;
        }
        if (text.find("<-") != std::string_view::npos) return EquationStatus::Faulty;
        const std::size_t arrow = text.find("->");
        if (arrow == std::string_view::npos || text.find("->", arrow + 2) != std::string_view::npos)
            return EquationStatus::Faulty;
        side.clear();
        EquationStatus status = parseSide(text.substr(0, arrow), true);
        if (status != EquationStatus::Valid) return status;
        status = parseSide(text.substr(arrow + 2), false);
        if (status != EquationStatus::Valid) return status;
        if (side.empty()) return EquationStatus::Faulty;
        terms.insert(terms.end(), side.begin(), side.end());
        return EquationStatus::Valid;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '.'; }

    static std::string_view trimmed(std::string_view s) {
        std::size_t b = 0, e = s.size();
        while (b < e && s[b] == ' ') ++b;
        while (e > b && s[e - 1] == ' ') --e;
        return s.substr(b, e - b);
    }

    // Appends the side's terms to `side`, adding up repeated species.
    EquationStatus parseSide(std::string_view text, bool reactant) {
        text = trimmed(text);
        if (text.empty() || text == "0") return EquationStatus::Valid;
        const std::size_t first = side.size();
        const EquationStatus result = parseTerms(text, reactant);
        for (std::size_t k = first; k < side.size(); ++k) slot[static_cast<std::size_t>(side[k].species)] = -1;
        return result;
    }

    EquationStatus parseTerms(std::string_view text, bool reactant) {
        EquationStatus result = EquationStatus::Valid;
        std::size_t start = 0;
        while (true) {
            const std::size_t plus = text.find('+', start);
            const std::string_view piece =
                text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
            const EquationStatus status = parseTerm(trimmed(piece), reactant);
            // a faulty term decides; a deferred one is kept unless a later term is faulty
            if (status == EquationStatus::Faulty) return status;
            if (status == EquationStatus::Deferred) result = status;
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
        return result;
    }

    EquationStatus parseTerm(std::string_view term, bool reactant) {
        if (term.empty() || term == "0") return EquationStatus::Faulty;
        long long coefficient = 1;
        std::size_t i = 0;
        if (term[0] == '-') return EquationStatus::Faulty;  // a negative coefficient or no term at all
        if (term[0] == '.') return EquationStatus::Deferred;
        if (isDigit(term[0])) {
            coefficient = 0;
            while (i < term.size() && isDigit(term[i])) {
                // past the largest coefficient: too large (the digits still decide the rest)
                if (coefficient <= INT_MAX) coefficient = coefficient * 10 + (term[i] - '0');
                ++i;
            }
            if (i < term.size() && (term[i] == '.' || term[i] == 'e' || term[i] == 'E')) return EquationStatus::Deferred;
            while (i < term.size() && term[i] == ' ') ++i;
        }
        const std::string_view name = term.substr(i);
        if (name.empty() || !isNameStart(name[0])) return EquationStatus::Faulty;
        for (const char c : name) {
            if (!isNameChar(c)) return EquationStatus::Faulty;
        }
        if (coefficient == 0 || coefficient > INT_MAX) return EquationStatus::Faulty;
        const int s = species.find(name);
        if (s < 0) return EquationStatus::Faulty;
        int& at = slot[static_cast<std::size_t>(s)];
        if (at >= 0) {
            EquationTerm& seen = side[static_cast<std::size_t>(at)];
            const long long total = static_cast<long long>(seen.coefficient) + coefficient;
            if (total > INT_MAX) return EquationStatus::Faulty;
            seen.coefficient = static_cast<int>(total);
            return EquationStatus::Valid;
        }
        at = static_cast<int>(side.size());
        side.push_back(EquationTerm{s, static_cast<int>(coefficient), reactant});
        return EquationStatus::Valid;
    }

    const SpeciesIndex& species;
    std::vector<EquationTerm> side;  // terms of the equation being read
    std::vector<int> slot;           // per species: its entry in `side` on the side being read, or -1
};

}  // namespace binding
}  // namespace vexmora

#endif
