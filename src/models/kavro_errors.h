#pragma once
// The two kinds of refusal the compression core raises, each with an Indonesian message.
#include <stdexcept>
#include <string>

namespace kavro {

class KavroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A missing input file: "File tidak ditemukan: <path>".
class NotFoundError : public KavroError {
 public:
  using KavroError::KavroError;
};

// Every other refusal (bad extension, undecodable image, failed save, missing image...).
class InvalidValueError : public KavroError {
 public:
  using KavroError::KavroError;
};

// A compression that was superseded before it finished; nothing it computed is used.
class CancelledError : public KavroError {
 public:
  CancelledError() : KavroError("compression cancelled") {}
};

// The message of any exception, with the trailing line breaks libvips leaves on its errors removed.
std::string error_text(const std::exception& e);

}  // namespace kavro
