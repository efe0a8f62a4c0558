// The error types of the engine and its front ends; what() is the text the user sees.
#pragma once

#include <stdexcept>

// Base of every error that the program reports to the user.
class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a number of the kind asked for.
class ConversionError : public AppError {
public:
    using AppError::AppError;
};

// An invalid floating-point operation, such as 0/0, during a calculation.
class FloatingPointError : public AppError {
public:
    FloatingPointError() : AppError("Invalid floating point operation") {}
};

// A request outside the limits that a routine can serve (counts, sizes).
class RangeError : public AppError {
public:
    using AppError::AppError;
};

// A calculation stopped by Ctrl-C, SIGTERM or its deadline before it had a result.
class Stopped : public AppError {
public:
    Stopped() : AppError("stopped before the calculation ended") {}
};

// What the user reads when an allocation fails, in the window and on the command line.
inline constexpr const char* OutOfMemoryText = "out of memory";
