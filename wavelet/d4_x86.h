// The x86 vector variants of the table operations. Each follows the contract stated on its scalar
// twin in wavelet/d4_c.cpp. The _sse variants need SSE (column 0); the _sse3 variants need
// SSE3 (column 1).
#pragma once

#include <cstdint>

void d4_forward_sse(const float* src, int32_t n, float* dst);
void d4_inverse_sse(const float* src, int32_t m, float* dst);
void d4_approx_forward_sse(const float* src, int32_t n, float* dst);
void d4_approx_inverse_sse(const float* src, int32_t m, float* dst);

void d4_forward_sse3(const float* src, int32_t n, float* dst);
void d4_inverse_sse3(const float* src, int32_t m, float* dst);
void d4_approx_forward_sse3(const float* src, int32_t n, float* dst);
void d4_approx_inverse_sse3(const float* src, int32_t m, float* dst);
