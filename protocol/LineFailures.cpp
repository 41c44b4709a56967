#include "protocol/LineFailures.h"

std::string PortLostReason(PortFailure failure)
{
    const std::string gone = "is the adapter plugged in, and the sensor connected and powered?";
    switch (failure) {
    case PortFailure::Status: return "it no longer answers a status query: " + gone;
    case PortFailure::Read: return "reading from it failed: " + gone;
    case PortFailure::Write: return "writing to it failed: " + gone;
    case PortFailure::Output: break;
    }
    return "a frame did not leave it: its driver or the adapter has stopped sending; unplug the adapter and plug it "
           "in again";
}

std::string NoAnnouncementReason()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(AnnounceWait).count();
    return "no bootloader announced itself within " + std::to_string(seconds) +
           " s: is the sensor powered and on this port?";
}
