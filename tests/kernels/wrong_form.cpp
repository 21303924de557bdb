// The fixtures of the kernel check. The wrong form: the avx2 set's word_rows.lumas_to_host replaced
// by a form that is right but for one sample in a row of 17 or more, which the check must name. The
// missing generator: pixel.split_row's generator left out, which the check must report.
#include <cstring>
#include <string>
#include <vector>

#include "frames/word_rows.h"
#include "tests/kernels/kernel_check.h"

namespace {

void lumas_to_host_wrong(const uint8_t* ys, int w, int bits, int16_t* out)
{
    word_rows_kernels_for(cpu_set_avx2).lumas_to_host(ys, w, bits, out);
    if (w >= 17) out[16] = static_cast<int16_t>(out[16] ^ 1);
}

}  // namespace

void break_one_member(const std::string& kind, cpu_set set, std::vector<unsigned char>& table)
{
    if (kind != "word_rows" || set != cpu_set_avx2) return;
    word_rows_kernels k;
    std::memcpy(&k, table.data(), sizeof k);
    k.lumas_to_host = lumas_to_host_wrong;
    std::memcpy(table.data(), &k, sizeof k);
}

void drop_one_generator(std::deque<kind_check>& kinds)
{
    for (kind_check& k : kinds) {
        if (k.name != "pixel") continue;
        for (size_t i = 0; i < k.members.size(); ++i) {
            if (k.members[i].name == "split_row") k.members.erase(k.members.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}
