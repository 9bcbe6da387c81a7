// The bond takes eth0's stored MTU as its own.
#include <syslog.h>

#include "korv_settings.h"
#include "updater_config.h"

// A missing eth0_mtu (Get not above 0) leaves bond0_mtu as it is and counts as done.
int UPDTConfigBond0Mtu(void)
{
    korv::LockedSettings settings;
    char value[32] = {};
    bool locked = settings.Lock() == 0;
    if (!locked || (settings.Get("eth0_mtu", value, sizeof value) > 0 && settings.Set("bond0_mtu", value) < 0)) {
        syslog(LOG_ERR, "%s:%d Failed to update [%s] in /etc/korvinfo.conf.", "updater", __LINE__, "bond0_mtu");
        // A lock not had is reported busy, so the step is tried again.
        return locked ? -1 : UPDT_STEP_BUSY;
    }
    return 0;
}
