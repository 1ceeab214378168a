#include "MiniJson.h"

#include "Kiln.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fixture {

namespace {

const Json& NullValue() {
    static const Json null;
    return null;
}

const char* KindName(Json::Kind kind) {
    switch (kind) {
        case Json::Kind::Null: return "null";
        case Json::Kind::Bool: return "bool";
        case Json::Kind::Int: return "integer";
        case Json::Kind::Double: return "number";
        case Json::Kind::String: return "string";
        case Json::Kind::Array: return "array";
        case Json::Kind::Object: return "object";
    }
    return "?";
}

// A code point as UTF-8, through the platform's converter (a lone surrogate
// becomes U+FFFD there).
void AppendUtf8(std::string& out, uint32_t cp) {
    Kiln::UniString units;
    if (cp < 0x10000) {
        units.push_back(static_cast<char16_t>(cp));
    } else {
        units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    out += Kiln::ToUTF8(units);
}

void DumpString(std::string& out, const std::string& s) {
    out.push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out.append(buf);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

void DumpValue(std::string& out, const Json& v) {
    switch (v.GetKind()) {
        case Json::Kind::Null: out.append("null"); break;
        case Json::Kind::Bool: out.append(v.AsBool() ? "true" : "false"); break;
        case Json::Kind::Int: out.append(std::to_string(v.AsInt())); break;
        case Json::Kind::Double: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
            out.append(buf);
            break;
        }
        case Json::Kind::String: DumpString(out, v.AsString()); break;
        case Json::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : v.Items()) {
                if (!first) out.push_back(',');
                first = false;
                DumpValue(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [name, value] : v.Members()) {
                if (!first) out.push_back(',');
                first = false;
                DumpString(out, name);
                out.push_back(':');
                DumpValue(out, value);
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

// A recursive-descent reader over the text; every read checks the end.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : mText(text) {}

    Json Document() {
        Json value = Value(0);
        SkipSpace();
        if (mPos != mText.size()) Fail("text after the value");
        return value;
    }

private:
    static constexpr int kMaxDepth = 200;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(mPos));
    }

    bool AtEnd() const { return mPos >= mText.size(); }
    char Peek() const { return AtEnd() ? '\0' : mText[mPos]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++mPos;
    }

    void Expect(char c) {
        if (Peek() != c || AtEnd()) Fail(std::string("expected '") + c + "'");
        ++mPos;
    }

    void Literal(const char* word) {
        for (const char* p = word; *p; ++p) Expect(*p);
    }

    Json Value(int depth) {
        if (depth > kMaxDepth) Fail("nesting too deep");
        SkipSpace();
        Json v;
        switch (Peek()) {
            case '{': ObjectInto(v, depth); break;
            case '[': ArrayInto(v, depth); break;
            case '"':
                v.mKind = Json::Kind::String;
                v.mString = StringBody();
                break;
            case 't':
                Literal("true");
                v.mKind = Json::Kind::Bool;
                v.mBool = true;
                break;
            case 'f':
                Literal("false");
                v.mKind = Json::Kind::Bool;
                v.mBool = false;
                break;
            case 'n': Literal("null"); break;
            default: NumberInto(v); break;
        }
        return v;
    }

    void ObjectInto(Json& v, int depth) {
        v.mKind = Json::Kind::Object;
        Expect('{');
        SkipSpace();
        if (Peek() == '}') {
            ++mPos;
            return;
        }
        for (;;) {
            SkipSpace();
            std::string name = StringBody();
            SkipSpace();
            Expect(':');
            Json member = Value(depth + 1);
            v.mMembers.emplace_back(std::move(name), std::move(member));
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            Expect('}');
            return;
        }
    }

    void ArrayInto(Json& v, int depth) {
        v.mKind = Json::Kind::Array;
        Expect('[');
        SkipSpace();
        if (Peek() == ']') {
            ++mPos;
            return;
        }
        for (;;) {
            v.mItems.push_back(Value(depth + 1));
            SkipSpace();
            if (Peek() == ',') {
                ++mPos;
                continue;
            }
            Expect(']');
            return;
        }
    }

    uint32_t Hex4() {
        if (mText.size() - mPos < 4) Fail("short \\u escape");
        uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = mText[mPos++];
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else Fail("bad hex digit in \\u escape");
            cp = cp * 16 + d;
        }
        return cp;
    }

    // \uXXXX, joining a UTF-16 surrogate pair into one code point.
    uint32_t UnicodeEscape() {
        uint32_t cp = Hex4();
        if (cp >= 0xD800 && cp < 0xDC00 && mText.compare(mPos, 2, "\\u") == 0) {
            size_t save = mPos;
            mPos += 2;
            uint32_t low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            mPos = save;  // a lone high surrogate: keep it as it is
        }
        return cp;
    }

    std::string StringBody() {
        Expect('"');
        std::string out;
        for (;;) {
            if (AtEnd()) Fail("unterminated string");
            char c = mText[mPos++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (AtEnd()) Fail("unterminated escape");
            char e = mText[mPos++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': AppendUtf8(out, UnicodeEscape()); break;
                default: Fail("bad escape");
            }
        }
    }

    void NumberInto(Json& v) {
        size_t start = mPos;
        bool integral = true;
        if (Peek() == '-') ++mPos;
        if (!(Peek() >= '0' && Peek() <= '9')) Fail("unexpected character");
        while (Peek() >= '0' && Peek() <= '9') ++mPos;
        if (Peek() == '.') {
            integral = false;
            ++mPos;
            if (!(Peek() >= '0' && Peek() <= '9')) Fail("digit expected after '.'");
            while (Peek() >= '0' && Peek() <= '9') ++mPos;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            integral = false;
            ++mPos;
            if (Peek() == '+' || Peek() == '-') ++mPos;
            if (!(Peek() >= '0' && Peek() <= '9')) Fail("digit expected in exponent");
            while (Peek() >= '0' && Peek() <= '9') ++mPos;
        }
        const std::string digits = mText.substr(start, mPos - start);
        if (integral) {
            errno = 0;
            long long n = std::strtoll(digits.c_str(), nullptr, 10);
            if (errno == 0) {
                v.mKind = Json::Kind::Int;
                v.mInt = n;
                v.mDouble = static_cast<double>(n);
                return;
            }
        }
        v.mKind = Json::Kind::Double;
        v.mDouble = std::strtod(digits.c_str(), nullptr);
    }

    const std::string& mText;
    size_t mPos = 0;
};

Json Json::Parse(const std::string& text) { return JsonParser(text).Document(); }

static std::runtime_error WrongKind(const char* wanted, Json::Kind have) {
    return std::runtime_error(std::string("JSON: wanted ") + wanted + ", have " + KindName(have));
}

bool Json::AsBool() const {
    if (mKind != Kind::Bool) throw WrongKind("bool", mKind);
    return mBool;
}

int64_t Json::AsInt() const {
    if (mKind != Kind::Int) throw WrongKind("integer", mKind);
    return mInt;
}

double Json::AsDouble() const {
    if (mKind != Kind::Int && mKind != Kind::Double) throw WrongKind("number", mKind);
    return mDouble;
}

const std::string& Json::AsString() const {
    if (mKind != Kind::String) throw WrongKind("string", mKind);
    return mString;
}

const Json& Json::operator[](const std::string& name) const {
    for (const auto& member : mMembers) {
        if (member.first == name) return member.second;
    }
    return NullValue();
}

bool Json::Has(const std::string& name) const {
    for (const auto& member : mMembers) {
        if (member.first == name) return true;
    }
    return false;
}

std::vector<std::string> Json::Keys() const {
    std::vector<std::string> keys;
    for (const auto& member : mMembers) keys.push_back(member.first);
    return keys;
}

const std::vector<std::pair<std::string, Json>>& Json::Members() const { return mMembers; }

const Json& Json::operator[](size_t index) const { return index < mItems.size() ? mItems[index] : NullValue(); }

const Json& Json::operator[](int index) const { return index >= 0 ? (*this)[static_cast<size_t>(index)] : NullValue(); }

const std::vector<Json>& Json::Items() const { return mItems; }

size_t Json::Size() const {
    if (mKind == Kind::Array) return mItems.size();
    if (mKind == Kind::Object) return mMembers.size();
    return 0;
}

std::string Json::Dump() const {
    std::string out;
    DumpValue(out, *this);
    return out;
}

}  // namespace fixture
