#pragma once

// The cipher: 64-bit arithmetic, key generation and the cipher-text files.
#include "core/cipher/arithmetic.h"
#include "core/cipher/cipher_file.h"
#include "core/cipher/cipher_stream.h"
#include "core/cipher/keys.h"
