// Records exchanged with the back end, in the JSON form it writes (snake_case keys,
// optional values as null).

export interface GeneralConfig {
  theme: string
  language: string
  auto_start: boolean
  probe_interval_secs: number | string
  fail_threshold: number | string
  recover_threshold: number | string
}

export type ProbeType = 'icmp' | 'tcp' | 'http'

export interface TargetConfig {
  id: string
  address: string
  probe_type: string
  port?: number | string | null
  url?: string | null
  interval_secs: number | string
  enabled: boolean
  group?: string | null
}

export interface AlertConfig {
  desktop_notify: boolean
  sound: boolean
  webhook_url: string | null
  webhook_type: string
}

export interface AppConfig {
  general: GeneralConfig
  targets: TargetConfig[]
  alert: AlertConfig
}

export interface TargetStatus {
  target_id: string
  address: string
  probe_type: string
  online: boolean
  last_latency_ms: number | null
  fail_count: number
  last_probe_ts: number
  last_error: string | null
}

export interface ProbeResult {
  target_id: string
  success: boolean
  latency_ms: number | null
  timestamp: number
  error: string | null
}

export interface ProbeEventPayload {
  latency_ms: number | null
  success: boolean
  target_id: string
  timestamp: number
}

export interface AlertPayload {
  target_id: string
  target_address: string
  event_type: string
  latency_ms: number | null
  timestamp: number
  message: string
}

export interface EventRecord {
  id: number
  target_id: string
  event_type: string
  start_ts: number
  end_ts: number | null
  duration_secs: number | null
  detail: string | null
}

export type StatusMap = Map<string, TargetStatus>
