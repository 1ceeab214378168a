// SPDX-License-Identifier: Apache-2.0
#include "MiniJson.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <stdexcept>

namespace fixture {

namespace {

// Turns JSON text into a tree of Json values and back, with RapidJSON reading the tokens and
// writing the output. Json::Parse gives the text to a JsonParser, whose event methods attach each
// finished value to the innermost open container. Typed accessors throw on the wrong kind, but a
// lookup that finds nothing returns one shared null, so a chain of lookups over a missing path
// fails only at the final typed access. Dump walks the tree recursively.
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

void DumpValue(rapidjson::Writer<rapidjson::StringBuffer>& w, const Json& v) {
    switch (v.GetKind()) {
        case Json::Kind::Null: w.Null(); break;
        case Json::Kind::Bool: w.Bool(v.AsBool()); break;
        case Json::Kind::Int: w.Int64(v.AsInt()); break;
        case Json::Kind::Double: {
            // As "%.17g" prints it (2.5, 320, 1e+300): the form tests compare.
            char text[32];
            // 17 significant digits bring a finite double back exactly, so 0.1 prints as
            // 0.10000000000000001. The longest such text has 24 characters and fits. A whole value
            // such as 320.0 loses its point and would parse back as an Int.
            const int n = std::snprintf(text, sizeof text, "%.17g", v.AsDouble());
            // RawValue writes the text unchanged while the writer still places commas and colons.
            w.RawValue(text, static_cast<size_t>(n), rapidjson::kNumberType);
            break;
        }
        case Json::Kind::String:
            // Passing the length keeps a string with an embedded NUL whole.
            w.String(v.AsString().data(), static_cast<rapidjson::SizeType>(v.AsString().size()));
            break;
        case Json::Kind::Array:
            w.StartArray();
            for (const Json& item : v.Items()) DumpValue(w, item);
            w.EndArray();
            break;
        case Json::Kind::Object:
            w.StartObject();
            for (const auto& [name, value] : v.Members()) {
                w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
                DumpValue(w, value);
            }
            w.EndObject();
            break;
    }
}

}  // namespace

// RapidJSON's reader, in its event form, building the tree: containers are
// filled on a stack, members keep their order.
class JsonParser {
public:
    // A parser serves one document: the moved-out root stays on mStack, so a second call would
    // find two entries and throw.
    Json Document(const std::string& text) {
        rapidjson::Reader reader;
        rapidjson::StringStream in(text.c_str());
        // Full precision rounds decimals correctly to the nearest double; encoding validation
        // rejects malformed UTF-8 in strings.
        const rapidjson::ParseResult ok =
            reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(in, *this);
        // The reader stops at a NUL byte; the text must end there too.
        if (!ok || in.Tell() != text.size() || mStack.size() != 1) {
            // Ordinary trailing text is already a reader error. The other message is for a NUL
            // inside the text: two braces, a NUL and an x stop the reader at offset 2 of 4.
            throw std::runtime_error(std::string("JSON: ") +
                                     (ok ? "text after the document" : rapidjson::GetParseError_En(ok.Code())) +
                                     " at offset " + std::to_string(ok ? in.Tell() : ok.Offset()));
        }
        return std::move(mStack.back());
    }

    // The reader's events.
    bool Null() { return Add(Json()); }
    bool Bool(bool b) {
        Json v;
        v.mKind = Json::Kind::Bool;
        v.mBool = b;
        return Add(std::move(v));
    }
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Int64(u); }
    bool Int64(int64_t i) {
        Json v;
        v.mKind = Json::Kind::Int;
        v.mInt = i;
        // Stored as a double too, so that AsDouble works on integers. Above 2^53 it may round:
        // 9007199254740993 becomes 9007199254740992, while mInt stays exact.
        v.mDouble = static_cast<double>(i);
        return Add(std::move(v));
    }
    bool Uint64(uint64_t u) {
        // 9223372036854775807 is still an Int; one more becomes a Double, on which AsInt throws.
        if (u <= static_cast<uint64_t>(INT64_MAX)) return Int64(static_cast<int64_t>(u));
        return Double(static_cast<double>(u));  // no 64-bit signed integer
    }
    bool Double(double d) {
        Json v;
        v.mKind = Json::Kind::Double;
        v.mDouble = d;
        return Add(std::move(v));
    }
    // Returning false would stop the parse. The reader sends this event only when asked for
    // numbers as strings, which Document does not do.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        Json v;
        v.mKind = Json::Kind::String;
        v.mString.assign(s, n);
        return Add(std::move(v));
    }
    bool StartObject() { return Open(Json::Kind::Object); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        // The name waits here until its value is complete. Names of a nested object pile up above
        // the outer one and are used up first, so the last name is the right one in Add.
        mKeys.emplace_back(s, n);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(Json::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    bool Open(Json::Kind kind) {
        Json v;
        v.mKind = kind;
        mStack.push_back(std::move(v));
        // An index rather than a pointer, because mStack may move its elements as it grows.
        mOpen.push_back(mStack.size() - 1);
        return true;
    }
    // The container must leave both stacks before Add runs, or Add would take it for its own
    // parent.
    bool Close() {
        Json done = std::move(mStack.back());
        mStack.pop_back();
        mOpen.pop_back();
        return Add(std::move(done));
    }
    // With no container open, the value is the root and stays on mStack. For {"a":[1]}, 1 goes
    // into the array, closing the array puts it into the object under "a", and closing the object
    // leaves it as the root.
    bool Add(Json v) {
        if (mOpen.empty()) {
            mStack.push_back(std::move(v));
            return true;
        }
        Json& parent = mStack[mOpen.back()];
        if (parent.mKind == Json::Kind::Object) {
            // Duplicate names are not merged; each becomes a member.
            parent.mMembers.emplace_back(std::move(mKeys.back()), std::move(v));
            mKeys.pop_back();
        } else {
            parent.mItems.push_back(std::move(v));
        }
        return true;
    }
    std::vector<Json> mStack;
    std::vector<size_t> mOpen;
    std::vector<std::string> mKeys;
};

Json Json::Parse(const std::string& text) { return JsonParser().Document(text); }

// Builds the exception and leaves the throw to the caller.
static std::runtime_error WrongKind(const char* wanted, Json::Kind have) {
    return std::runtime_error(std::string("JSON: wanted ") + wanted + ", have " + KindName(have));
}

bool Json::AsBool() const {
    if (mKind != Kind::Bool) throw WrongKind("bool", mKind);
    return mBool;
}

int64_t Json::AsInt() const {
    // No conversion from Double, even for whole values: 2.0 in the text throws here.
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

// A linear search in which the first of several equal names wins. A missing name and an explicit
// null look the same; Has tells them apart.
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

// A negative index gives the shared null, like one past the end.
const Json& Json::operator[](int index) const { return index >= 0 ? (*this)[static_cast<size_t>(index)] : NullValue(); }

const std::vector<Json>& Json::Items() const { return mItems; }

// Other kinds count as 0, so a loop over a missing array simply does not run.
size_t Json::Size() const {
    if (mKind == Kind::Array) return mItems.size();
    if (mKind == Kind::Object) return mMembers.size();
    return 0;
}

std::string Json::Dump() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    DumpValue(writer, *this);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace fixture
