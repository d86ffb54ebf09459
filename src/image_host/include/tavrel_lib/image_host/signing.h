#pragma once

// The digests, MACs and encodings the storage hosts sign their requests
// with, through libcrypto. Pure; safe from any thread.

#include <chrono>
#include <string>
#include <string_view>

namespace tavrel_lib::image_host {

// Raw 20- and 32-byte MACs (RFC 2104).
std::string hmac_sha1(std::string_view key, std::string_view message);
std::string hmac_sha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

// Base64 in the standard alphabet, padded.
std::string base64(std::string_view bytes);

// The standard base64 text, padded, of the bytes' MD5 digest.
std::string md5_base64(std::string_view bytes);

// Base64 in the URL-safe alphabet without padding (RFC 4648, section 5).
std::string urlsafe_base64_no_pad(std::string_view bytes);

// "Tue, 09 Dec 2025 08:05:03 GMT", whatever the locale.
std::string to_rfc1123_date(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

// The UPYUN operator password as the signature takes it: a 32-digit
// hexadecimal text is the digest already, anything else is hashed.
std::string upyun_operator_password(std::string_view password);

// The AWS Signature Version 4 signing key of the "s3" service.
std::string derive_signing_key(std::string_view secret, std::string_view date, std::string_view region);

}  // namespace tavrel_lib::image_host
