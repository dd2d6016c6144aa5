<?php
// The form echo in PHP, the throughput benchmark's PHP-FPM contestant: every
// field of the query (GET) or the urlencoded body (POST), HTML-escaped, in a
// page of the same shape as the form example's.
$fields = $_SERVER['REQUEST_METHOD'] === 'POST' ? $_POST : $_GET;
echo "<html><head><title>Echo form</title></head><body bgcolor=#ffffff><meta charset=\"utf-8\">\n";
echo "<h1>Echo</h1>\n<dl>\n";
foreach ($fields as $name => $value) {
    echo '<dt>', htmlspecialchars((string)$name, ENT_QUOTES), "</dt>\n<dd>",
        htmlspecialchars(is_array($value) ? implode(',', $value) : $value, ENT_QUOTES), "</dd>\n";
}
echo "</dl>\n</body></html>\n";
