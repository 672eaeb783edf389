// The reactions of an SBML model, read from the text of its serialised
// <listOfReactions> element in one pass, as columns.
//
// The XML reader has already parsed and checked the document; the text here
// is the listOfReactions element as that reader writes it back out, so it is
// well formed.  Its elements are matched as the reader's queries by local
// name match them: the <reaction> children of the region, of each the first
// listOfReactants, listOfProducts, listOfModifiers, kineticLaw and annotation,
// in the kinetic law the first listOfParameters and listOfLocalParameters,
// and their items.  Two lookups depend on namespaces, the <math> children of
// the kinetic law (MathML) and our own <reaction> element in the annotation;
// their namespaces are resolved through the declarations inside the text.
//
// Whenever the text could mean something this reading does not see (an
// entity other than the five predefined ones and character references, a
// declaration, an attribute with a namespace prefix on an element whose
// attributes are read, a namespace declared outside the text where one
// decides), the reading fails and the caller reads the document through the
// XML reader instead.  Nothing here knows R; the loop keeps its own stack.
#ifndef VEXMORA_BINDING_SBMLREACTIONTEXT_H
#define VEXMORA_BINDING_SBMLREACTIONTEXT_H

#include "binding/MathmlText.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vexmora {
namespace binding {

// An attribute's text; 'given' is false where the element lacks it.
struct SbmlText {
    bool given = false;
    std::string value;
};

// The species references of one kind (reactants or products) of all reactions.
struct SbmlReferenceColumns {
    std::vector<int> owner;  // the reaction, from 0
    std::vector<SbmlText> species, id, stoichiometry;
};

// The parameters of one kind (parameter or localParameter) of all laws.
struct SbmlParameterColumns {
    std::vector<int> owner;
    std::vector<SbmlText> id, value;
};

struct SbmlReactionColumns {
    std::vector<SbmlText> id, reversible, fast;
    // per reaction: MathML children of the kinetic law, references with
    // elements inside (stoichiometryMath and the like), our own annotations
    std::vector<int> laws, innerReactants, innerProducts, own;
    // per reaction: the first MathML child of the kinetic law as
    // [begin, end) of the text, begin == end for none
    std::vector<std::pair<std::size_t, std::size_t>> law;
    std::vector<SbmlText> ownName;  // the name of the first own annotation
    SbmlReferenceColumns reactants, products;
    std::vector<int> modifierOwner;
    std::vector<SbmlText> modifierSpecies;
    SbmlParameterColumns parameters, localParameters;
};

namespace sbml_text_detail {

enum class Role {
    region, reaction, reactants, products, modifiers, reactant, product, modifier, law, lawParameters,
    lawLocalParameters, parameter, localParameter, annotation, own, math, other
};

struct Attribute {
    std::string name;
    std::string value;
};

struct Open {
    Role role;
    std::size_t declarations;  // the size of the declaration list before this element
    std::size_t start;         // where its start tag begins
    bool counted = false;      // a reference already counted as holding elements
};

inline std::string prefixOf(const std::string& qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string::npos ? std::string() : qualified.substr(0, colon);
}

// true when every reference in s[begin, end) is predefined or a character reference
inline bool plainReferences(const char* s, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] != '&') continue;
        std::size_t semi = i + 1;
        while (semi < end && s[semi] != ';') ++semi;
        if (semi >= end) return false;
        const std::size_t len = semi - i - 1;
        const char* r = s + i + 1;
        const bool named = (len == 2 && (std::memcmp(r, "lt", 2) == 0 || std::memcmp(r, "gt", 2) == 0)) ||
                           (len == 3 && std::memcmp(r, "amp", 3) == 0) ||
                           (len == 4 && (std::memcmp(r, "quot", 4) == 0 || std::memcmp(r, "apos", 4) == 0));
        if (!named && !(len > 1 && r[0] == '#')) return false;
        i = semi;
    }
    return true;
}

}  // namespace sbml_text_detail

// Reads the listOfReactions element in s[0, n) into 'out'; false when the
// caller must read the document through the XML reader (see above).
inline bool readSbmlReactionText(const char* s, std::size_t n, const std::string& mathmlNamespace,
                                 const std::string& ownNamespace, SbmlReactionColumns& out) {
    using namespace sbml_text_detail;
    using mathml_text_detail::appendDecoded;
    using mathml_text_detail::isBlank;
    using mathml_text_detail::isNameChar;
    using mathml_text_detail::localName;
    out = SbmlReactionColumns();
    std::vector<Open> open;
    // the namespace declarations of the open elements: (prefix, URI), "" the default
    std::vector<std::pair<std::string, std::string>> declarations;
    std::vector<Attribute> attributes;
    // the containers of the current reaction already met (only the first counts)
    bool seenReactants = false, seenProducts = false, seenModifiers = false, seenLaw = false, seenAnnotation = false;
    bool seenParameters = false, seenLocalParameters = false;
    bool rootSeen = false;
    auto startsAt = [&](std::size_t at, const char* w) {
        const std::size_t len = std::strlen(w);
        return at + len <= n && std::memcmp(s + at, w, len) == 0;
    };
    auto find = [&](std::size_t from, const char* w) -> std::size_t {
        const std::size_t len = std::strlen(w);
        if (n < len) return std::string::npos;
        for (std::size_t k = from; k + len <= n; ++k) {
            if (s[k] == w[0] && std::memcmp(s + k, w, len) == 0) return k;
        }
        return std::string::npos;
    };
    // the namespace of a prefix ("" the default) in the declarations now open;
    // false when the text does not declare it
    auto resolve = [&](const std::string& prefix, std::string& uri) {
        for (std::size_t k = declarations.size(); k-- > 0;) {
            if (declarations[k].first == prefix) {
                uri = declarations[k].second;
                return true;
            }
        }
        return false;
    };
    auto attribute = [&](const char* name) {
        SbmlText t;
        for (const Attribute& a : attributes) {
            if (a.name == name) {
                t.given = true;
                t.value = a.value;
                break;
            }
        }
        return t;
    };
    std::size_t i = 0;
    while (i < n) {
        if (s[i] != '<') {
            std::size_t end = i;
            while (end < n && s[end] != '<') ++end;
            if (!plainReferences(s, i, end)) return false;
            i = end;
            continue;
        }
        if (startsAt(i, "<!--")) {
            const std::size_t end = find(i + 4, "-->");
            if (end == std::string::npos) return false;
            i = end + 3;
            continue;
        }
        if (startsAt(i, "<![CDATA[")) {
            const std::size_t end = find(i + 9, "]]>");
            if (end == std::string::npos || open.empty()) return false;
            i = end + 3;
            continue;
        }
        if (startsAt(i, "<?")) {
            const std::size_t end = find(i + 2, "?>");
            if (end == std::string::npos) return false;
            i = end + 2;
            continue;
        }
        if (startsAt(i, "<!")) return false;
        if (startsAt(i, "</")) {
            const std::size_t end = find(i + 2, ">");
            if (end == std::string::npos || open.empty()) return false;
            const Open closed = open.back();
            open.pop_back();
            declarations.resize(closed.declarations);
            if (closed.role == Role::math) {
                auto& law = out.law.back();
                if (law.first == closed.start && law.second == closed.start) law.second = end + 1;
            }
            i = end + 1;
            continue;
        }
        // a start tag
        if (rootSeen && open.empty()) return false;
        const std::size_t tagStart = i;
        std::size_t k = i + 1;
        while (k < n && isNameChar(s[k])) ++k;
        if (k == i + 1) return false;
        const std::string qualified(s + i + 1, k - i - 1);
        const std::string local = localName(qualified);
        attributes.clear();
        const std::size_t declaredBefore = declarations.size();
        bool prefixedAttribute = false;
        bool empty = false;
        for (;;) {
            while (k < n && isBlank(s[k])) ++k;
            if (k >= n) return false;
            if (s[k] == '>') {
                ++k;
                break;
            }
            if (s[k] == '/') {
                if (k + 1 >= n || s[k + 1] != '>') return false;
                empty = true;
                k += 2;
                break;
            }
            const std::size_t nameStart = k;
            while (k < n && isNameChar(s[k])) ++k;
            Attribute a;
            a.name.assign(s + nameStart, k - nameStart);
            while (k < n && isBlank(s[k])) ++k;
            if (a.name.empty() || k >= n || s[k] != '=') return false;
            ++k;
            while (k < n && isBlank(s[k])) ++k;
            if (k >= n || (s[k] != '"' && s[k] != '\'')) return false;
            const char quote = s[k];
            const std::size_t valueStart = ++k;
            while (k < n && s[k] != quote) ++k;
            if (k >= n) return false;
            if (!appendDecoded(a.value, s, valueStart, k)) return false;
            ++k;
            if (a.name == "xmlns") {
                declarations.emplace_back(std::string(), a.value);
            } else if (a.name.compare(0, 6, "xmlns:") == 0) {
                declarations.emplace_back(a.name.substr(6), a.value);
            } else {
                if (a.name.find(':') != std::string::npos) prefixedAttribute = true;
                attributes.push_back(std::move(a));
            }
        }
        // what the element is, from its parent's role
        Role role = Role::other;
        const Role parent = open.empty() ? Role::other : open.back().role;
        if (open.empty()) {
            role = Role::region;
            rootSeen = true;
        } else if (parent == Role::region) {
            if (local == "reaction") role = Role::reaction;
        } else if (parent == Role::reaction) {
            if (local == "listOfReactants" && !seenReactants) {
                seenReactants = true;
                role = Role::reactants;
            } else if (local == "listOfProducts" && !seenProducts) {
                seenProducts = true;
                role = Role::products;
            } else if (local == "listOfModifiers" && !seenModifiers) {
                seenModifiers = true;
                role = Role::modifiers;
            } else if (local == "kineticLaw" && !seenLaw) {
                seenLaw = true;
                role = Role::law;
            } else if (local == "annotation" && !seenAnnotation) {
                seenAnnotation = true;
                role = Role::annotation;
            }
        } else if (parent == Role::reactants || parent == Role::products) {
            if (local == "speciesReference") role = parent == Role::reactants ? Role::reactant : Role::product;
        } else if (parent == Role::modifiers) {
            if (local == "modifierSpeciesReference") role = Role::modifier;
        } else if (parent == Role::law) {
            if (local == "listOfParameters" && !seenParameters) {
                seenParameters = true;
                role = Role::lawParameters;
            } else if (local == "listOfLocalParameters" && !seenLocalParameters) {
                seenLocalParameters = true;
                role = Role::lawLocalParameters;
            } else if (local == "math") {
                std::string uri;
                if (!resolve(prefixOf(qualified), uri)) return false;
                if (uri == mathmlNamespace) role = Role::math;
            }
        } else if (parent == Role::lawParameters) {
            if (local == "parameter") role = Role::parameter;
        } else if (parent == Role::lawLocalParameters) {
            if (local == "localParameter") role = Role::localParameter;
        } else if (parent == Role::annotation) {
            if (local == "reaction") {
                std::string uri;
                if (!resolve(prefixOf(qualified), uri)) return false;
                if (uri == ownNamespace) role = Role::own;
            }
        }
        // a reference that holds elements is read apart
        if ((parent == Role::reactant || parent == Role::product) && !open.back().counted) {
            open.back().counted = true;
            ++(parent == Role::reactant ? out.innerReactants : out.innerProducts).back();
        }
        const bool read = role == Role::reaction || role == Role::reactant || role == Role::product ||
                          role == Role::modifier || role == Role::parameter || role == Role::localParameter ||
                          role == Role::own;
        if (read && prefixedAttribute) return false;
        const int r = static_cast<int>(out.id.size()) - 1;
        switch (role) {
            case Role::reaction:
                out.id.push_back(attribute("id"));
                out.reversible.push_back(attribute("reversible"));
                out.fast.push_back(attribute("fast"));
                out.laws.push_back(0);
                out.innerReactants.push_back(0);
                out.innerProducts.push_back(0);
                out.own.push_back(0);
                out.law.emplace_back(0, 0);
                out.ownName.emplace_back();
                seenReactants = seenProducts = seenModifiers = seenLaw = seenAnnotation = false;
                seenParameters = seenLocalParameters = false;
                break;
            case Role::reactant:
            case Role::product: {
                SbmlReferenceColumns& c = role == Role::reactant ? out.reactants : out.products;
                c.owner.push_back(r);
                c.species.push_back(attribute("species"));
                c.id.push_back(attribute("id"));
                c.stoichiometry.push_back(attribute("stoichiometry"));
                break;
            }
            case Role::modifier:
                out.modifierOwner.push_back(r);
                out.modifierSpecies.push_back(attribute("species"));
                break;
            case Role::parameter:
            case Role::localParameter: {
                SbmlParameterColumns& c = role == Role::parameter ? out.parameters : out.localParameters;
                c.owner.push_back(r);
                c.id.push_back(attribute("id"));
                c.value.push_back(attribute("value"));
                break;
            }
            case Role::own:
                if (out.own.back()++ == 0) out.ownName.back() = attribute("name");
                break;
            case Role::math:
                if (out.laws.back()++ == 0) out.law.back() = std::make_pair(tagStart, empty ? k : tagStart);
                break;
            default:
                break;
        }
        if (!empty) {
            open.push_back(Open{role, declaredBefore, tagStart});
        } else {
            declarations.resize(declaredBefore);
        }
        i = k;
    }
    return rootSeen && open.empty();
}

}  // namespace binding
}  // namespace vexmora

#endif
