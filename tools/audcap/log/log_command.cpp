// `audcap log`: plan, logger.
#include "log_command.h"

#include "capture_plan.h"
#include "device_choice.h"
#include "logger.h"
#include "stop_signal.h"

CLogCommand::CLogCommand(const CAPTURE_OPTIONS& card, const LOG_OPTIONS& options, bool bQuiet,
                         const TOOL_CONTEXT& context)
    : m_Card(card), m_Options(options), m_bQuiet(bQuiet), m_Context(context)
{
}

int CLogCommand::Run(CDeviceChoice& device)
{
    CStopSignal stop;
    CCapturePlan plan(m_Card, *m_Context.pErr);
    // The stream sets the card up itself (and again after a failure): the library is handed
    // over ended up; a virtual card stays installed while the choice lives.
    if (!plan.Prepare(device) || !device.Close()) {
        return TOOL_EXIT_FAILED;
    }
    CLogger logger({&m_Card, &m_Options, &plan.Channels(), &plan.StreamConfig(), [&stop] { return stop.IsRequested(); },
                    m_Context.fnOnProgress},
                   *m_Context.pErr, m_bQuiet);
    return logger.Run();
}
