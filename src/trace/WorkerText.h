#pragma once
#include <string>
#include <vector>

#include "net/PublicIPInfo.h"

namespace Trace {

// The fixed texts and blocks the worker prints.
std::string PublicSitesHeading();
// One probe line: the site in bold right-aligned in 40 columns, then the status.
std::string PublicSiteLine(const std::string& site, bool answered);
std::string NoInternetText();
std::string PublicSitesOkText();

// A coordinate by the digit-placeholder pattern "#.#####": optional digits only, at
// most five decimals, no trailing zeros. So 55.75 gives "55.75", 0.5 gives ".5" and
// 0 gives the empty text.
std::string FormatCoordinate(float value);

// The public address block; an empty ip gives the red "not found" block.
std::string PublicAddressBlock(const Net::PublicIPInfo& info, const Net::PublicCIDRInfo& network);

std::string RunHeader(float lossLow, float lossHigh);
std::string CycleBlock(int cycleCount, int cyclesLeft);

// The three opening entries of a target.
std::vector<std::string> TargetOpening(int index, int count, int maxSnt, const std::string& target);

// The header lines added once a report's source and destination are known.
std::vector<std::string> TargetHeader(const Net::PublicIPInfo& info,
                                      const Net::PublicCIDRInfo& network, bool queryPublicIP,
                                      const std::string& source, const std::string& destination,
                                      const std::string& dateTime, const std::string& criteria,
                                      const std::string& appVersion, bool forceSendReport);

// The entries shown when mtr could not be started at all.
std::vector<std::string> MtrMissingLines(const std::string& executable);

// The end-of-run list of targets with problems.
std::vector<std::string> ProblemSummary(const std::vector<std::string>& problemTargets);

}  // namespace Trace
