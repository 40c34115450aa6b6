// A C++20 program of a library user: the same output as consumer.c, through morvex.hpp.
#include <iostream>
#include <morvex.hpp>
#include <string_view>

int main() {
    constexpr std::string_view tag = "NNFS1-----A----";
    std::cout << tag << ':';
    for (std::string_view answer : morvex::compactTags(tag)) std::cout << ' ' << answer;
    std::cout << "\nCBP2:";
    for (std::string_view positional : morvex::positionalTags("CBP2"))
        std::cout << ' ' << positional;
    std::cout << "\nrows " << morvex::rowCount() << ", version " << morvex::version() << '\n';
    return morvex::version() == MORVEX_VERSION_STRING ? 0 : 1;
}
