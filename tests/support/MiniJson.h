// SPDX-License-Identifier: Apache-2.0
// The JSON that tests read (what moovex-info and ffprobe print), parsed by
// RapidJSON into a tree that keeps member order and exact 64-bit integers,
// and walked in one expression:
//
//   Json j = Json::Parse(text);
//   EXPECT_EQ(j["tracks"][0]["mediaTimeScale"].AsInt(), 12800);
//
// Looking up a missing member or an index past the end gives a null value
// (so chains never crash); the As*() accessors throw std::runtime_error when
// the value is of another kind, which GoogleTest reports as a failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

class Json {
public:
    enum class Kind { Null, Bool, Int, Double, String, Array, Object };

    // Parses one JSON document (surrounding whitespace allowed); throws
    // std::runtime_error naming the offset of the first error.
    static Json Parse(const std::string& text);

    Json() = default;

    Kind GetKind() const { return mKind; }
    bool IsNull() const { return mKind == Kind::Null; }
    bool IsBool() const { return mKind == Kind::Bool; }
    bool IsInt() const { return mKind == Kind::Int; }
    bool IsNumber() const { return mKind == Kind::Int || mKind == Kind::Double; }
    bool IsString() const { return mKind == Kind::String; }
    bool IsArray() const { return mKind == Kind::Array; }
    bool IsObject() const { return mKind == Kind::Object; }

    bool AsBool() const;
    // Integers without fraction or exponent that fit in 64 bits.
    int64_t AsInt() const;
    // Any number.
    double AsDouble() const;
    const std::string& AsString() const;

    // Object members in document order, and lookup by name (the first member
    // of that name; a null value when there is none or this is no object).
    const Json& operator[](const std::string& name) const;
    bool Has(const std::string& name) const;
    std::vector<std::string> Keys() const;
    const std::vector<std::pair<std::string, Json>>& Members() const;

    // Array elements (a null value past the end or when this is no array).
    const Json& operator[](size_t index) const;
    const Json& operator[](int index) const;
    const std::vector<Json>& Items() const;

    // Elements of an array or members of an object; 0 for anything else.
    size_t Size() const;

    // Compact text of the value, for failure messages.
    std::string Dump() const;

private:
    friend class JsonParser;
    Kind mKind = Kind::Null;
    bool mBool = false;
    int64_t mInt = 0;
    double mDouble = 0;
    std::string mString;
    std::vector<Json> mItems;
    std::vector<std::pair<std::string, Json>> mMembers;
};

}  // namespace fixture
