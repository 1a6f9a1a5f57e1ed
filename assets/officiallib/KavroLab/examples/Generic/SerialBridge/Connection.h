// Your connection details. Fill these in before uploading, and keep this
// file out of anything you share: the device token is a password.
#ifndef CONNECTION_H
#define CONNECTION_H

// From the device page of the Kavro Lab platform.
#define DEVICE_ID "your-device-id"
#define DEVICE_TOKEN "your-device-token"

// The bridge on the serial port must already hold a TLS connection to
// the broker; this sketch speaks MQTT through it.
#define BRIDGE_BAUD 115200

#endif  // CONNECTION_H
