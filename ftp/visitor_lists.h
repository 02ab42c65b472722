// Which of the server's seven FTP visitor lists records which visits. The lists exist
// only while Iprecord_Enable is set; recording into an unprepared list does nothing.
#pragma once

enum FtpVisitorList : int {
    VISITORS_CONNECT_V4 = 0,  // every admitted or refused IPv4 connection
    VISITORS_CONNECT_V6 = 1,  // the same for IPv6
    VISITORS_LOGIN_V4 = 2,    // successful IPv4 logins
    VISITORS_LOGIN_V6 = 3,    // successful IPv6 logins
    VISITORS_BAD = 4,         // refused peers and failed logins, both families
    VISITORS_DOWNLOAD = 5,    // peers that downloaded, both families
    VISITORS_UPLOAD = 6,      // peers that uploaded, both families
};
