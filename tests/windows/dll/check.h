// A small test runner for the Wine host: named cases, each passing when none
// of its checks failed, with a message for every failed check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

// Shows a line's bytes: printable ASCII as it is, every other byte as \xNN.
std::string quoted(const char *bytes);
std::string quoted(const char *bytes, int32_t length);

template <class T> std::string shown(const T &value)
{
    if constexpr (std::is_pointer_v<T>) {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void *>(value));
        return text;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        return std::to_string(value);
    }
}

class Check {
public:
    explicit Check(std::string name) : name_(std::move(name)) {}

    bool that(bool condition, const std::string &what);

    template <class A, class E> bool eq(const A &actual, const E &expected, const std::string &what)
    {
        if (actual == expected) {
            return true;
        }
        return that(false, what + ": got " + shown(actual) + ", expected " + shown(expected));
    }

    bool ok() const { return failures_ == 0; }

private:
    std::string name_;
    int failures_ = 0;
};

class Results {
public:
    // Runs one case; body gets the case's Check.
    template <class Body> void run(const std::string &name, Body &&body)
    {
        Check check(name);
        body(check);
        (check.ok() ? passed_ : failed_) += 1;
    }

    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};
