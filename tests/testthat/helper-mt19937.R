# Reference MT19937 written in R (standard seeding and tempering), used to
# check the engine and the uniform construction independently of the package.
mt19937_r <- function(seed, n) {
  u32 <- function(x) x %% 4294967296
  xor32 <- function(a, b) {
    # bitwXor works on 31-bit signed ints: split into 16-bit halves
    ah <- a %/% 65536; al <- a %% 65536; bh <- b %/% 65536; bl <- b %% 65536
    bitwXor(ah, bh) * 65536 + bitwXor(al, bl)
  }
  and32 <- function(a, b) {
    ah <- a %/% 65536; al <- a %% 65536; bh <- b %/% 65536; bl <- b %% 65536
    bitwAnd(ah, bh) * 65536 + bitwAnd(al, bl)
  }
  mulmod <- function(a, b) {
    # (a * b) mod 2^32 without losing precision
    al <- a %% 65536; ah <- a %/% 65536
    u32(u32(ah * b %% 65536 * 65536) + al * b)
  }
  mt <- numeric(624)
  mt[1] <- u32(seed)
  for (i in 2:624) {
    prev <- mt[i - 1]
    mt[i] <- u32(mulmod(1812433253, xor32(prev, prev %/% 2^30)) + (i - 1))
  }
  idx <- 625
  out <- numeric(n)
  mag <- c(0, 2567483615)
  for (k in seq_len(n)) {
    if (idx > 624) {
      for (i in 1:624) {
        y <- and32(mt[i], 2147483648) + and32(mt[(i %% 624) + 1], 2147483647)
        mt[i] <- xor32(xor32(mt[((i + 396) %% 624) + 1], y %/% 2), mag[(y %% 2) + 1])
      }
      idx <- 1
    }
    y <- mt[idx]; idx <- idx + 1
    y <- xor32(y, y %/% 2^11)
    y <- xor32(y, and32(u32(y * 2^7), 2636928640))
    y <- xor32(y, and32(u32(y * 2^15), 4022730752))
    y <- xor32(y, y %/% 2^18)
    out[k] <- y
  }
  out
}
