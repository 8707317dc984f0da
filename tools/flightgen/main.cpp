// qmeteo-flightgen: generates a seeded synthetic sounding flight, its true profile and its packets.
#include <iostream>
#include <string>
#include <vector>

#include "tools/flightgen/FlightGenTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return qm::RunFlightGen(args, std::cout, std::cerr);
}
