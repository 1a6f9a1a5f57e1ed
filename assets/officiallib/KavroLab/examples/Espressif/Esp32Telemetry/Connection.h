// Your connection details. Fill these in before uploading, and keep this
// file out of anything you share: the device token is a password.
#ifndef CONNECTION_H
#define CONNECTION_H

#define WIFI_SSID "your-wifi-name"
#define WIFI_PASSWORD "your-wifi-password"

// From the device page of the Kavro Lab platform.
#define DEVICE_ID "your-device-id"
#define DEVICE_TOKEN "your-device-token"

// PEM text of the certificate authority that signed the broker's
// certificate, as shown on the device page. The device does not connect
// without it.
static const char ROOT_CA[] =
    "-----BEGIN CERTIFICATE-----\n"
    "paste the certificate here\n"
    "-----END CERTIFICATE-----\n";

#endif  // CONNECTION_H
