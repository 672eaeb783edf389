// The elements of one serialised MathML element, as flat vectors.
//
// The XML reader has already parsed and checked the document (its entity
// and depth limits included); the text handed here is one element as the
// reader writes it back out, so it is well formed, its entities are the five
// predefined ones and character references, and it holds no document type.
// Anything else (another entity, a declaration) makes the reading fail, and
// the caller takes its other path.
//
// The elements come in document order, each before its children, with the
// local name (any prefix dropped), the number of child elements, the text
// directly inside it (text and CDATA, comments and processing instructions
// left out) and the two attributes MathML formulas need (type of <cn>,
// definitionURL of <csymbol>).  Nothing here knows R; the reading is a loop
// with an explicit stack, so deep formulas need no recursion.
#ifndef VEXMORA_BINDING_MATHMLTEXT_H
#define VEXMORA_BINDING_MATHMLTEXT_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vexmora {
namespace binding {

struct MathmlElement {
    std::string name;
    int children = 0;
    std::string text;
    bool hasType = false;
    std::string type;
    bool hasUrl = false;
    std::string url;
};

namespace mathml_text_detail {

inline void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends s[begin, end) with its references replaced; false for a reference
// that is not predefined.
inline bool appendDecoded(std::string& out, const char* s, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end) {
        const char c = s[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::size_t semi = i + 1;
        while (semi < end && s[semi] != ';') ++semi;
        if (semi >= end) return false;
        const std::string ref(s + i + 1, semi - i - 1);
        if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "amp") {
            out += '&';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else if (ref.size() > 1 && ref[0] == '#') {
            unsigned long code = 0;
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            std::size_t k = hex ? 2 : 1;
            if (k >= ref.size()) return false;
            for (; k < ref.size(); ++k) {
                const char d = ref[k];
                unsigned long v;
                if (d >= '0' && d <= '9') {
                    v = static_cast<unsigned long>(d - '0');
                } else if (hex && d >= 'a' && d <= 'f') {
                    v = static_cast<unsigned long>(d - 'a' + 10);
                } else if (hex && d >= 'A' && d <= 'F') {
                    v = static_cast<unsigned long>(d - 'A' + 10);
                } else {
                    return false;
                }
                code = code * (hex ? 16 : 10) + v;
                if (code > 0x10FFFF) return false;
            }
            if (code == 0) return false;
            appendUtf8(out, code);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

inline bool isNameChar(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/' && c != '>' && c != '=' && c != '\0';
}
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string localName(const std::string& qualified) {
    const std::size_t colon = qualified.find(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace mathml_text_detail

// Reads the element in s[0, n) into 'out' (cleared first); false when the
// text is not one element of the kind described above.
inline bool readMathmlText(const char* s, std::size_t n, std::vector<MathmlElement>& out) {
    using namespace mathml_text_detail;
    out.clear();
    std::vector<std::size_t> open;  // indices in 'out' of the elements not yet closed
    std::size_t i = 0;
    bool rootClosed = false;
    auto startsAt = [&](std::size_t at, const char* w) {
        const std::size_t len = std::strlen(w);
        return at + len <= n && std::memcmp(s + at, w, len) == 0;
    };
    auto find = [&](std::size_t from, const char* w) -> std::size_t {
        const std::size_t len = std::strlen(w);
        for (std::size_t k = from; k + len <= n; ++k) {
            if (std::memcmp(s + k, w, len) == 0) return k;
        }
        return std::string::npos;
    };
    while (i < n) {
        if (s[i] != '<') {
            std::size_t end = i;
            while (end < n && s[end] != '<') ++end;
            if (open.empty()) {
                // only blanks may stand outside the element
                for (std::size_t k = i; k < end; ++k) {
                    if (!isBlank(s[k])) return false;
                }
            } else if (!appendDecoded(out[open.back()].text, s, i, end)) {
                return false;
            }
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
            out[open.back()].text.append(s + i + 9, end - i - 9);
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
            open.pop_back();
            if (open.empty()) rootClosed = true;
            i = end + 1;
            continue;
        }
        // a start tag
        if (rootClosed) return false;
        std::size_t k = i + 1;
        while (k < n && isNameChar(s[k])) ++k;
        if (k == i + 1) return false;
        MathmlElement element;
        element.name = localName(std::string(s + i + 1, k - i - 1));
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
            const std::string attribute(s + nameStart, k - nameStart);
            while (k < n && isBlank(s[k])) ++k;
            if (attribute.empty() || k >= n || s[k] != '=') return false;
            ++k;
            while (k < n && isBlank(s[k])) ++k;
            if (k >= n || (s[k] != '"' && s[k] != '\'')) return false;
            const char quote = s[k];
            const std::size_t valueStart = ++k;
            while (k < n && s[k] != quote) ++k;
            if (k >= n) return false;
            std::string value;
            if (!appendDecoded(value, s, valueStart, k)) return false;
            ++k;
            if (attribute == "type") {
                element.hasType = true;
                element.type = value;
            } else if (attribute == "definitionURL") {
                element.hasUrl = true;
                element.url = value;
            } else if (attribute.find(':') != std::string::npos && attribute.compare(0, 6, "xmlns:") != 0) {
                // an attribute of another namespace: the reader's own lookup decides
                return false;
            }
        }
        if (!open.empty()) {
            ++out[open.back()].children;
        } else if (!out.empty()) {
            return false;
        }
        out.push_back(element);
        if (!empty) {
            open.push_back(out.size() - 1);
        } else if (open.empty()) {
            rootClosed = true;
        }
        i = k;
    }
    return !out.empty() && open.empty();
}

}  // namespace binding
}  // namespace vexmora

#endif
