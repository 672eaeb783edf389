// The reactions of an SBML model, read from the text of its serialised
// <listOfReactions> element in one pass, as columns; and the attributes of
// the items of other lists (species, parameters, ...) the same way.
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
    std::size_t start;     // where its start tag begins
    bool counted = false;  // a reference already counted as holding elements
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


// A start tag as the scanner hands it over.
struct StartTag {
    std::string qualified;  // the element's name as written
    std::string local;      // without its prefix
    std::vector<Attribute> attributes;  // without the namespace declarations
    bool prefixedAttribute = false;     // an attribute of some namespace
    bool empty = false;                 // <x/>
    std::size_t start = 0;              // where the tag begins
    std::size_t end = 0;                // just after it
};

// The elements of a serialised element in document order: onStart(tag) for
// each start tag, onEnd(end) for each end tag (end just after it; an empty
// element has none), each answering false to stop.  resolve() gives the
// namespace of a prefix among the declarations of the open elements, the
// current start tag's included.  run() is false when the text is no plain
// element (see above) or a callback stopped.
class XmlTextScanner {
public:
    XmlTextScanner(const char* s, std::size_t n) : s_(s), n_(n) {}

    bool resolve(const std::string& prefix, std::string& uri) const {
        for (std::size_t k = declarations_.size(); k-- > 0;) {
            if (declarations_[k].first == prefix) {
                uri = declarations_[k].second;
                return true;
            }
        }
        return false;
    }

    template <class OnStart, class OnEnd>
    bool run(OnStart onStart, OnEnd onEnd) {
        using mathml_text_detail::appendDecoded;
        using mathml_text_detail::isBlank;
        using mathml_text_detail::isNameChar;
        using mathml_text_detail::localName;
        const char* s = s_;
        const std::size_t n = n_;
        std::vector<std::size_t> open;  // the declarations before each open element
        bool rootSeen = false;
        StartTag tag;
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
                declarations_.resize(open.back());
                open.pop_back();
                if (!onEnd(end + 1)) return false;
                i = end + 1;
                continue;
            }
            // a start tag
            if (rootSeen && open.empty()) return false;
            rootSeen = true;
            tag.start = i;
            std::size_t k = i + 1;
            while (k < n && isNameChar(s[k])) ++k;
            if (k == i + 1) return false;
            tag.qualified.assign(s + i + 1, k - i - 1);
            tag.local = localName(tag.qualified);
            tag.attributes.clear();
            tag.prefixedAttribute = false;
            tag.empty = false;
            const std::size_t declaredBefore = declarations_.size();
            for (;;) {
                while (k < n && isBlank(s[k])) ++k;
                if (k >= n) return false;
                if (s[k] == '>') {
                    ++k;
                    break;
                }
                if (s[k] == '/') {
                    if (k + 1 >= n || s[k + 1] != '>') return false;
                    tag.empty = true;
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
                    declarations_.emplace_back(std::string(), a.value);
                } else if (a.name.compare(0, 6, "xmlns:") == 0) {
                    declarations_.emplace_back(a.name.substr(6), a.value);
                } else {
                    if (a.name.find(':') != std::string::npos) tag.prefixedAttribute = true;
                    tag.attributes.push_back(std::move(a));
                }
            }
            tag.end = k;
            if (!onStart(static_cast<const StartTag&>(tag))) return false;
            if (tag.empty) {
                declarations_.resize(declaredBefore);
            } else {
                open.push_back(declaredBefore);
            }
            i = k;
        }
        return rootSeen && open.empty();
    }

private:
    const char* s_;
    std::size_t n_;
    // the namespace declarations of the open elements: (prefix, URI), "" the default
    std::vector<std::pair<std::string, std::string>> declarations_;

    bool startsAt(std::size_t at, const char* w) const {
        const std::size_t len = std::strlen(w);
        return at + len <= n_ && std::memcmp(s_ + at, w, len) == 0;
    }
    std::size_t find(std::size_t from, const char* w) const {
        const std::size_t len = std::strlen(w);
        if (n_ < len) return std::string::npos;
        for (std::size_t k = from; k + len <= n_; ++k) {
            if (s_[k] == w[0] && std::memcmp(s_ + k, w, len) == 0) return k;
        }
        return std::string::npos;
    }
};

// The text of the attribute 'name' of a tag.
inline SbmlText attributeOf(const StartTag& tag, const char* name) {
    SbmlText t;
    for (const Attribute& a : tag.attributes) {
        if (a.name == name) {
            t.given = true;
            t.value = a.value;
            break;
        }
    }
    return t;
}

}  // namespace sbml_text_detail

// Reads the listOfReactions element in s[0, n) into 'out'; false when the
// caller must read the document through the XML reader (see above).
inline bool readSbmlReactionText(const char* s, std::size_t n, const std::string& mathmlNamespace,
                                 const std::string& ownNamespace, SbmlReactionColumns& out) {
    using namespace sbml_text_detail;
    out = SbmlReactionColumns();
    XmlTextScanner scanner(s, n);
    std::vector<Open> open;
    // the containers of the current reaction already met (only the first counts)
    bool seenReactants = false, seenProducts = false, seenModifiers = false, seenLaw = false, seenAnnotation = false;
    bool seenParameters = false, seenLocalParameters = false;
    auto onStart = [&](const StartTag& tag) {
        const std::string& local = tag.local;
        auto namespaceIs = [&](const std::string& wanted, bool& is) {
            std::string uri;
            if (!scanner.resolve(prefixOf(tag.qualified), uri)) return false;
            is = uri == wanted;
            return true;
        };
        // what the element is, from its parent's role
        Role role = Role::other;
        const Role parent = open.empty() ? Role::other : open.back().role;
        if (open.empty()) {
            role = Role::region;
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
            bool math = false;
            if (local == "listOfParameters" && !seenParameters) {
                seenParameters = true;
                role = Role::lawParameters;
            } else if (local == "listOfLocalParameters" && !seenLocalParameters) {
                seenLocalParameters = true;
                role = Role::lawLocalParameters;
            } else if (local == "math") {
                if (!namespaceIs(mathmlNamespace, math)) return false;
                if (math) role = Role::math;
            }
        } else if (parent == Role::lawParameters) {
            if (local == "parameter") role = Role::parameter;
        } else if (parent == Role::lawLocalParameters) {
            if (local == "localParameter") role = Role::localParameter;
        } else if (parent == Role::annotation) {
            bool own = false;
            if (local == "reaction") {
                if (!namespaceIs(ownNamespace, own)) return false;
                if (own) role = Role::own;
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
        if (read && tag.prefixedAttribute) return false;
        const int r = static_cast<int>(out.id.size()) - 1;
        switch (role) {
            case Role::reaction:
                out.id.push_back(attributeOf(tag, "id"));
                out.reversible.push_back(attributeOf(tag, "reversible"));
                out.fast.push_back(attributeOf(tag, "fast"));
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
                c.species.push_back(attributeOf(tag, "species"));
                c.id.push_back(attributeOf(tag, "id"));
                c.stoichiometry.push_back(attributeOf(tag, "stoichiometry"));
                break;
            }
            case Role::modifier:
                out.modifierOwner.push_back(r);
                out.modifierSpecies.push_back(attributeOf(tag, "species"));
                break;
            case Role::parameter:
            case Role::localParameter: {
                SbmlParameterColumns& c = role == Role::parameter ? out.parameters : out.localParameters;
                c.owner.push_back(r);
                c.id.push_back(attributeOf(tag, "id"));
                c.value.push_back(attributeOf(tag, "value"));
                break;
            }
            case Role::own:
                if (out.own.back()++ == 0) out.ownName.back() = attributeOf(tag, "name");
                break;
            case Role::math:
                if (out.laws.back()++ == 0) {
                    out.law.back() = std::make_pair(tag.start, tag.empty ? tag.end : tag.start);
                }
                break;
            default:
                break;
        }
        if (!tag.empty) open.push_back(Open{role, tag.start});
        return true;
    };
    auto onEnd = [&](std::size_t end) {
        const Open closed = open.back();
        open.pop_back();
        if (closed.role == Role::math) {
            auto& law = out.law.back();
            if (law.first == closed.start && law.second == closed.start) law.second = end;
        }
        return true;
    };
    return scanner.run(onStart, onEnd);
}

// The attributes 'names' of the children named 'item' (by local name, any
// for "") of the serialised element in s[0, n), as one column per name;
// false when the caller must ask the XML reader (see above).
inline bool readSbmlItemText(const char* s, std::size_t n, const std::string& item,
                             const std::vector<std::string>& names, std::vector<std::vector<SbmlText>>& out) {
    using namespace sbml_text_detail;
    out.assign(names.size(), std::vector<SbmlText>());
    XmlTextScanner scanner(s, n);
    std::size_t depth = 0;
    auto onStart = [&](const StartTag& tag) {
        if (depth == 1 && (item.empty() || tag.local == item)) {
            if (tag.prefixedAttribute) return false;
            for (std::size_t j = 0; j < names.size(); ++j) out[j].push_back(attributeOf(tag, names[j].c_str()));
        }
        if (!tag.empty) ++depth;
        return true;
    };
    auto onEnd = [&](std::size_t) {
        --depth;
        return true;
    };
    return scanner.run(onStart, onEnd);
}

}  // namespace binding
}  // namespace vexmora

#endif
