#include "cli/PortEnds.h"

#include <chrono>

#include "cli/ImageCheck.h"
#include "cli/PortScan.h"
#include "host/ExitCodes.h"

namespace nivex {

RecordEntry PlanEntry(const Plan& plan)
{
    RecordEntry entry;
    entry.Host = HostName();
    entry.What = plan.Job.What;
    if (plan.Job.What == Operation::DeviceId)
        entry.DeviceId = plan.Job.DeviceId;
    if (plan.Job.What == Operation::Upload)
        entry.Image = ImageFacts{AbsolutePath(plan.ImagePath), plan.Job.Image.size(), ImageFormatName(plan.ImageKind),
                                 plan.ImageSha256, plan.FileSha256};
    return entry;
}

std::vector<PortIdentity> PortIdentities(const Plan& plan, bool scan)
{
    const std::vector<FoundPort> found = scan ? ScanPorts() : std::vector<FoundPort>{};
    std::vector<PortIdentity> identities;
    for (const auto& port : plan.Ports)
        identities.push_back(IdentityOf(port.Label, found));
    return identities;
}

void EndEntry(RecordEntry& entry, const PortIdentity& port, const Report& report, int stop, Micros wall)
{
    entry.Time = UtcTimeNow();
    entry.Port = port;
    entry.Result = report;
    entry.Exit = report.Result == Outcome::Interrupted && stop ? ExitCodeForSignal(stop) : ExitCodeOf(report.Result);
    entry.WallSeconds = std::chrono::duration<double>(wall).count();
}

bool CloseRecord(RecordFile* record, Output& output)
{
    if (!record || record->Close())
        return true;
    output.Write(Stream::Err, Output::Kind::Result,
                 "nivex-cli: the record file could not take every line: see that its disk has room\n");
    return false;
}

}  // namespace nivex
