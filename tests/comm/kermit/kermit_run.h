#pragma once
// Runs one side of a Kermit transfer and keeps what it reported.

#include <string>
#include <vector>

#include "comm/kermit/kermit.h"
#include "comm/kit/port.h"

namespace mvx::kermit::test {

struct Report {
    std::string name;
    int32_t bytesDone, fileLength, fileTime;
    int16_t errorCount;
};

struct SideLog {
    int result = 0;
    std::vector<std::string> messages;
    std::vector<Report> reports;
    int prematureComplete = 0; // reports of a complete file not (yet) stored whole
    // Each file seen complete the way the progress window judges it: a
    // report whose bytes done equal a non-zero announced length.
    std::vector<std::string> complete() const;
    bool said(const std::string& part) const;
    std::string all() const;
};

SideLog runSend(PORT* port, const std::vector<std::string>& files, const KermitSettings& s,
                std::initializer_list<int> options = {kOptAbortOnCarrierLoss, 0});
// Receives into dir.
SideLog runReceive(PORT* port, const KermitSettings& s,
                   std::initializer_list<int> options = {kOptAbortOnCarrierLoss, 0},
                   const std::string& dir = ".");

} // namespace mvx::kermit::test
