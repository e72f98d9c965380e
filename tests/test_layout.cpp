// The record layout shared with the Perl module (x86-64 natural alignment).
#include <cstddef>

#include <gtest/gtest.h>

#include "response.h"

// Compile-time checks pin sizes and field offsets of the structs from response.h, so a changed
// layout stops the build before a test runs. They rest on 4-byte int and 8-byte double and
// pointers, asserted first. The single runtime test adds the lengths of two text fields, which the
// offsets alone can't fix.
static_assert(sizeof(int) == 4 && sizeof(double) == 8 && sizeof(void *) == 8);
static_assert(sizeof(Complex_t) == 16 && offsetof(Complex_t, imag) == 8);
// The two counts fill bytes 0 to 7, so normalization starts at 8 without padding. The last member
// starts at 48 and takes 8 bytes, which gives 56.
static_assert(offsetof(Paz, npoles) == 0 && offsetof(Paz, nzeros) == 4 && offsetof(Paz, normalization) == 8 &&
              offsetof(Paz, frequency) == 16 && offsetof(Paz, poles) == 24 && offsetof(Paz, pole_errors) == 32 &&
              offsetof(Paz, zeros) == 40 && offsetof(Paz, zero_errors) == 48 && sizeof(Paz) == 56);
static_assert(sizeof(Iir) == sizeof(Paz) && offsetof(Iir, zero_errors) == offsetof(Paz, zero_errors));
static_assert(offsetof(Fir, nden) == 4 && offsetof(Fir, srate) == 8 && offsetof(Fir, dec_factor) == 16 &&
              offsetof(Fir, seed_dec_offset) == 20 && offsetof(Fir, midpoint) == 24 &&
              offsetof(Fir, num_coefs) == 32 && offsetof(Fir, num_coef_errors) == 40 &&
              offsetof(Fir, den_coefs) == 48 && offsetof(Fir, den_coef_errors) == 56 && sizeof(Fir) == 64);
static_assert(offsetof(Fap, freqs) == 8 && offsetof(Fap, phase_errors) == 40 && sizeof(Fap) == 48);
static_assert(offsetof(Fap2, freqs) == 8 && offsetof(Fap2, amp_errors_low) == 32 &&
              offsetof(Fap2, phase_errors_low) == 56 && sizeof(Fap2) == 64);
// Padding is part of the layout: description ends at 8 + 13 = 21 and id waits until 24; author
// ends at 28 + 45 = 73 and apply waits until 76.
static_assert(offsetof(Response_group, sequence) == 4 && offsetof(Response_group, description) == 8 &&
              offsetof(Response_group, id) == 24 && offsetof(Response_group, author) == 28 &&
              offsetof(Response_group, apply) == 76 && offsetof(Response_group, comments) == 80 &&
              offsetof(Response_group, parameters) == 88 && offsetof(Response_group, pvt) == 96 &&
              sizeof(Response_group) == 104);
static_assert(offsetof(Response, nmax) == 4 && offsetof(Response, groups) == 8 &&
              offsetof(Response, lineno) == 16 && offsetof(Response, file) == 24 &&
              offsetof(Response, filename) == 32 && offsetof(Response, dfile) == 40 &&
              offsetof(Response, insname) == 48 && sizeof(Response) == 56);

TEST(Layout, TextFieldsHoldTwelveAndFortyFourBytes) {
    Response_group g{};
    // One byte beyond the twelve holds the terminating NUL. A description of 14 to 16 bytes would
    // still leave id at offset 24, so only this check notices it.
    EXPECT_EQ(sizeof g.description, 13u);
    EXPECT_EQ(sizeof g.author, 45u);
}
