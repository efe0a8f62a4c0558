#include "exact/TreeStates.h"

namespace tree {

Union::Union(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(bag));
    width = static_cast<std::uint32_t>(bag.size());
    wa = static_cast<std::uint32_t>(a.size());
    wb = static_cast<std::uint32_t>(b.size());
    std::fill(std::begin(fromA), std::end(fromA), 0xff);
    std::fill(std::begin(fromB), std::end(fromB), 0xff);
    for (std::uint32_t i = 0; i < wa; ++i) {
        inA[i] = static_cast<std::uint8_t>(SlotOf(bag, a[i]));
        fromA[inA[i]] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t i = 0; i < wb; ++i) {
        inB[i] = static_cast<std::uint8_t>(SlotOf(bag, b[i]));
        fromB[inB[i]] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t k = 0; k < width; ++k)
        shared |= std::uint32_t{fromA[k] != 0xff && fromB[k] != 0xff} << k;
}

}  // namespace tree
