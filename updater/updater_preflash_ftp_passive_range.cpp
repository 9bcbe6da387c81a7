// The FTP passive range: at most 128 ports, the high end lowered to fit.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "korv/file.h"
#include "updater.h"
#include "updater_preflash.h"

int UpdateFTPPassivePortRange(void)
{
    char buf[128] = {};
    // Only a negative result counts as a failure. The value goes through strtol, so text that is
    // not a number reads as 0.
    if (KORLFileGetKeyValue(KORV_INFO_CONF, "ftplowport", buf, sizeof buf, 0) < 0) {
        syslog(LOG_ERR, "%s:%d(%s) KORLFileGetKeyValue(SZF_KORV_INFO, SZK_FTP_LOW_PORT) fail", UPDT_SOURCE, __LINE__,
               __func__);
        return -1;
    }
    long low = strtol(buf, nullptr, 10);
    buf[0] = '\0';
    if (KORLFileGetKeyValue(KORV_INFO_CONF, "ftphighport", buf, sizeof buf, 0) < 0) {
        syslog(LOG_ERR, "%s:%d(%s) KORLFileGetKeyValue(SZF_KORV_INFO, SZK_FTP_HIGH_PORT) fail", UPDT_SOURCE,
               __LINE__, __func__);
        return -1;
    }
    long high = strtol(buf, nullptr, 10);
    // Example: low 55536 and high 55999 differ by 463, so high becomes 55663. That leaves 128
    // ports, both ends counted. A range already that narrow, or one with high below low, is left
    // as it is.
    if (high - low <= 127)
        return 0;
    snprintf(buf, sizeof buf, "%d", static_cast<int>(low + 127));
    if (KORVINFOSetKeyValue("ftphighport", buf) < 0) {
        syslog(LOG_ERR, "%s:%d(%s) KORVINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", UPDT_SOURCE, __LINE__,
               __func__, buf);
        // The setter's failure passes through UPDTBusyOr, so the step can report UPDT_STEP_BUSY
        // rather than -1.
        return UPDTBusyOr(-1);
    }
    return 0;
}
