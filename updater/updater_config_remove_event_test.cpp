// The settings' leftover "eventtest" key removed.
#include <syslog.h>

#include "korv/error.h"
#include "korv_settings.h"
#include "updater_config.h"

int UPDTConfigRemoveEventTest(void)
{
    korv::LockedSettings settings;
    bool locked = settings.Lock() == 0;
    // A Remove result of 0 counts as a failure here, as a negative one does.
    if (!locked || settings.Remove("eventtest") <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove key [eventtest] from %s, korverr=[0x%04X]", "updater", __LINE__,
               KORV_INFO_CONF, KORLErrGet());
        // Only a lock not had gives UPDT_STEP_BUSY, so the step is tried again.
        return locked ? -1 : UPDT_STEP_BUSY;
    }
    return 0;
}
