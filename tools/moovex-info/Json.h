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

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

    // Threads that RawRows may format rows on besides this one; 0: none.
    void SetRowWorkers(unsigned inWorkers) { mRowWorkers = inWorkers; }
    // The workers worth having on this machine: a few, where there are
    // processors to spare for them.
    static unsigned AvailableRowWorkers() {
        const unsigned processors = std::thread::hardware_concurrency();
        return processors >= 3 ? std::min(3u, processors - 1) : 0;
    }

    // RawItems for a format(i, buffer) that depends on i alone and may run
    // on any thread: with row workers, blocks of rows are formatted on them,
    // a few blocks ahead, and written here in order, the same bytes.
    static constexpr size_t kRowsPerBlock = 8192;
    template <class Format>
    void RawRows(size_t count, Format&& format) {
        if (mRowWorkers == 0 || count < 4 * kRowsPerBlock || !Active()) return RawItems(count, format);
        char item[kMaxRawItem];
        Raw(item, format(0, item), rapidjson::kObjectType);
        std::string separator = ",";
        if (mPretty) separator += "\n" + std::string(2 * mPretty->Depth(), ' ');
        RowBlocks(count, separator, format);
    }

private:
    // Rows 1 .. count - 1 in blocks: block b is rows 1 + b * kRowsPerBlock
    // on, formatted into slot b % slots once block b - slots is written.
    template <class Format>
    void RowBlocks(size_t count, const std::string& separator, Format& format) {
        struct Slot {
            std::unique_ptr<char[]> bytes;  // made once, room for a block; not cleared
            size_t used = 0;
            bool ready = false;
        };
        const size_t blocks = (count - 1 + kRowsPerBlock - 1) / kRowsPerBlock;
        const size_t slots = 2 * size_t{mRowWorkers};
        std::vector<Slot> ring(slots);
        std::mutex mutex;
        std::condition_variable changed;
        size_t next = 0, written = 0;
        bool stop = false;
        std::exception_ptr failure;
        // Block b's rows into the slot's bytes; the number of bytes made.
        auto fill = [&](size_t b, std::unique_ptr<char[]>& ioBytes) {
            const size_t first = 1 + b * kRowsPerBlock, last = std::min(count, first + kRowsPerBlock);
            if (!ioBytes) ioBytes.reset(new char[kRowsPerBlock * (separator.size() + kMaxRawItem)]);
            char* p = ioBytes.get();
            for (size_t i = first; i < last; ++i) {
                p = std::copy(separator.begin(), separator.end(), p);
                p += format(i, p);
            }
            return static_cast<size_t>(p - ioBytes.get());
        };
        auto work = [&] {
            for (;;) {
                size_t b = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stop || next >= blocks || next < written + slots; });
                    if (stop || next >= blocks) return;
                    b = next++;
                }
                Slot& slot = ring[b % slots];
                size_t used = 0;
                std::exception_ptr error;
                try {
                    used = fill(b, slot.bytes);
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    slot.used = used;
                    slot.ready = true;
                    if (error && !failure) failure = error;
                }
                changed.notify_all();
            }
        };
        // The workers are stopped and joined however this ends (a failed
        // write of stdout throws).
        struct Crew {
            std::vector<std::thread> threads;
            std::mutex& mutex;
            std::condition_variable& changed;
            bool& stop;
            ~Crew() {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    stop = true;
                }
                changed.notify_all();
                for (std::thread& t : threads) t.join();
            }
        } crew{{}, mutex, changed, stop};
        try {
            for (unsigned w = 0; w < mRowWorkers; ++w) crew.threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones started do the work, or
            // this one alone.
        }
        for (size_t b = 0; b < blocks; ++b) {
            Slot& slot = ring[b % slots];
            if (crew.threads.empty()) {
                if (mSink->Discarding()) return;
                mSink->Write(slot.bytes.get(), fill(b, slot.bytes));
                continue;
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return slot.ready; });
                if (failure) std::rethrow_exception(failure);
            }
            if (mSink->Discarding()) return;
            mSink->Write(slot.bytes.get(), slot.used);
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot.ready = false;
                ++written;
            }
            changed.notify_all();
        }
    }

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
    unsigned mRowWorkers = 0;
};

}  // namespace info
