// Go's encoding/json into a generic value, as a handler without a struct
// for every request reads it, then the three members checked.
package main

import (
	"encoding/json"
	"fmt"
	"io"
	"os"
)

func main() {
	body, err := io.ReadAll(os.Stdin)
	if err != nil {
		os.Exit(1)
	}
	var document map[string]any
	if json.Unmarshal(body, &document) != nil {
		os.Exit(1)
	}
	wifi, _ := document["wifi"].(map[string]any)
	ssid, okSsid := wifi["ssid"].(string)
	channel, okChannel := wifi["channel"].(float64)
	enabled, okEnabled := wifi["enabled"].(bool)
	if !okSsid || len(ssid) > 32 || !okChannel || channel != float64(int64(channel)) ||
		channel < 1 || channel > 13 || !okEnabled {
		os.Exit(1)
	}
	flag := 0
	if enabled {
		flag = 1
	}
	fmt.Printf("%s %d %d\n", ssid, int64(channel), flag)
}
