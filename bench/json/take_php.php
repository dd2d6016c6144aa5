<?php
// PHP's json_decode into arrays, errors thrown, then the three members
// checked.
$body = file_get_contents('php://stdin');
try {
    $document = json_decode($body, true, 512, JSON_THROW_ON_ERROR);
} catch (JsonException $e) {
    exit(1);
}
$wifi = $document['wifi'] ?? null;
$ssid = $wifi['ssid'] ?? null;
$channel = $wifi['channel'] ?? null;
$enabled = $wifi['enabled'] ?? null;
if (!is_string($ssid) || strlen($ssid) > 32 || !is_int($channel) || $channel < 1 ||
    $channel > 13 || !is_bool($enabled)) {
    exit(1);
}
printf("%s %d %d\n", $ssid, $channel, $enabled ? 1 : 0);
