// A small streaming JSON writer with stable formatting (two-space indent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace info {

class JsonWriter {
public:
    // Containers.
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Member name inside an object; the next value belongs to it.
    void Key(const std::string& name);
    // Values.
    void String(const std::string& utf8);
    void Int(int64_t v);
    void UInt(uint64_t v);
    void Double(double v);
    void Bool(bool v);
    void Null();
    // Compact arrays of numbers on one line ([0, 0, 320, 240]).
    void IntArray(const std::vector<int64_t>& values);

    const std::string& Text() const { return mOut; }

private:
    void BeforeValue();
    void Newline();
    struct Level {
        bool isObject;
        bool empty;
    };
    std::vector<Level> mStack;
    bool mAfterKey = false;
    bool mInline = false;
    std::string mOut;
};

}  // namespace info
