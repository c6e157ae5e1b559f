#pragma once

// The cipher: 64-bit arithmetic, key generation and the cipher-text files.
#include "cipher/arithmetic.h"
#include "cipher/cipher_file.h"
#include "cipher/cipher_stream.h"
#include "cipher/keys.h"
