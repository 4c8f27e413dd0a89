/*
 * Passes the arguments after the program name to runTokenSim and turns an escaping standard
 * exception into status 1.
 */
#include "testbed/token-module/tokensim/Commands.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        return simtoken::runTokenSim(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "tokensim: " << e.what() << "\n";
        return 1;
    }
}
