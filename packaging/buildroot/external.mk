include $(sort $(wildcard $(BR2_EXTERNAL_PLAINCGI_PATH)/package/*/*.mk))
