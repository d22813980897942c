#pragma once
// The help commands' addresses and the text of the support request, apart from the window so
// they can be checked without one.
#include "SystemInfo.h"

#include <QString>

// The maker's pages and mail address. No real ones exist yet: placeholders under the reserved
// "example" domain, which never resolves.
struct TMakerAddresses {
    const char *FAQ;
    const char *Forum;
    const char *VideoGuide;
    const char *SupportMail;
};
inline constexpr TMakerAddresses MakerAddresses = {
    "https://www.kalvostock.example/faq/",
    "https://forum.kalvostock.example/",
    "https://www.kalvostock.example/video-guide/",
    "support@kalvostock.example",
};

// The operating system line: the distribution's name, " ver " release, " Build " version and
// " Platform ID: " system name; empty when the facts are unknown.
QString SupportOsText(const TOsFacts &os);
// The processor line, with the labels and level names the support desk reads.
QString SupportProcessorText(const TProcessorFacts &cpu);
// The body of the support mail, lines separated by CR LF.
QString SupportRequestBody(const QString &osText, const QString &processorText);
