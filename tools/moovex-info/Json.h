// SPDX-License-Identifier: Apache-2.0
// moovex-info's JSON output: RapidJSON's writers over a Sink, so output
// goes out as it is produced. One class for the three shapes the tool
// writes: pretty (--json, two-space indentation), compact (--jsonl), and
// none (text mode, where the sections still run their JSON calls and the
// writer drops them).
#pragma once

#include "Output.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace info {

enum class JsonStyle { kNone, kPretty, kCompact };

class JsonWriter {
public:
    // kNone writes nothing and needs no sink.
    JsonWriter(JsonStyle inStyle, Sink* inSink);

    // False in text mode, and once the sink drops what it is given.
    bool Active() const { return mStyle != JsonStyle::kNone && !mSink->Discarding(); }

    void BeginObject() {
        Call([](auto& w) { w.StartObject(); });
    }
    void EndObject() {
        Call([](auto& w) { w.EndObject(); });
    }
    void BeginArray() {
        Call([](auto& w) { w.StartArray(); });
    }
    void EndArray() {
        Call([](auto& w) { w.EndArray(); });
    }
    void Key(const std::string& name) {
        Call([&](auto& w) { w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())); });
    }
    // Text that is valid UTF-8 (the library's strings, four-character codes);
    // control characters are escaped.
    void String(const std::string& utf8) {
        Call([&](auto& w) { w.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size())); });
    }
    // Any bytes (a file name): valid UTF-8 as it is, every other byte as the
    // escape \udcXX of a lone low surrogate (0x80..0xFF become U+DC80..U+DCFF,
    // the convention that Python's "surrogateescape" reads back).
    void ByteString(const std::string& bytes);
    void Int(int64_t v) {
        Call([&](auto& w) { w.Int64(v); });
    }
    void UInt(uint64_t v) {
        Call([&](auto& w) { w.Uint64(v); });
    }
    // Non-finite values as null.
    void Double(double v);
    void Bool(bool v) {
        Call([&](auto& w) { w.Bool(v); });
    }
    void Null() {
        Call([](auto& w) { w.Null(); });
    }
    // A short array of numbers on one line: [0, 0, 320, 240].
    void IntArray(std::initializer_list<int64_t> values);
    template <class It>
    void IntArray(It first, It last) {
        if (!Active()) return;
        std::string text = "[";
        for (It it = first; it != last; ++it) AppendNumber(text, static_cast<int64_t>(*it), it != first);
        text += "]";
        Raw(text, rapidjson::kArrayType);
    }
    // A value already in JSON form, as one element or member value.
    void Raw(const std::string& json, rapidjson::Type type) { Raw(json.data(), json.size(), type); }
    void Raw(const char* json, size_t size, rapidjson::Type type) {
        // The writer puts what goes before the value (comma, indentation);
        // the value's bytes go to the sink in one copy.
        if (!Active()) return;
        Call([&](auto& w) { w.RawValue("", 0, type); });
        mSink->Write(json, size);
    }

    static void AppendNumber(std::string& text, int64_t v, bool comma);

    // Elements of the open array, each made by format(i, buffer) (at most
    // kMaxRawItem bytes, returning its length): the first through the writer,
    // the others made in the sink's buffer after the separator the writer
    // would put (",\n" and the indentation, or ","). The lists of millions
    // of entries go out at the speed of their formatting.
    static constexpr size_t kMaxRawItem = 480;
    template <class Format>
    void RawItems(size_t count, Format&& format) {
        if (!Active() || count == 0) return;
        char item[kMaxRawItem];
        Raw(item, format(0, item), rapidjson::kObjectType);
        std::string separator = ",";
        if (mPretty) separator += "\n" + std::string(2 * mPretty->Depth(), ' ');
        const char* const sep = separator.data();
        const size_t sepLength = separator.size();
        for (size_t i = 1; i < count; ++i) {
            if (i % 4096 == 0 && mSink->Discarding()) return;
            mSink->Emplace(sepLength + kMaxRawItem, [&](char* p) {
                std::memcpy(p, sep, sepLength);
                p += sepLength;
                return p + format(i, p);
            });
        }
    }

private:
    template <class F>
    void Call(F&& f) {
        if (!Active()) return;
        if (mStyle == JsonStyle::kPretty) f(*mPretty);
        else if (mStyle == JsonStyle::kCompact) f(*mCompact);
    }
    // The pretty writer, telling how deep it is.
    class Pretty : public rapidjson::PrettyWriter<Sink> {
    public:
        using PrettyWriter::PrettyWriter;
        size_t Depth() const { return level_stack_.GetSize() / sizeof(Level); }
    };
    JsonStyle mStyle;
    Sink* mSink;
    std::unique_ptr<Pretty> mPretty;
    std::unique_ptr<rapidjson::Writer<Sink>> mCompact;
};

}  // namespace info
